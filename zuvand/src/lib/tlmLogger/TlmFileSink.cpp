#include "src/lib/tlmLogger/TlmFileSink.h"

#include "src/lib/tlmLogger/BasicBufferedMessage.h"

namespace telemetry {
namespace {

using platform::thread::MutexLock;

// About the lines of a full half of the buffer, so it seldom grows.
constexpr size_t kLinesReserved = 4096;
constexpr size_t kMessageBufferSize = 4096;
constexpr int kBatchesPerFlush = 3;

LoggerPolicy MakePolicy(const sarvik::PlatformString& folder, const sarvik::PlatformString& logName,
                        int32_t maxNumFiles, int64_t maxInfoFileSize, int64_t maxDebugFileSize, int64_t maxFileAge,
                        sarvik::log::Level level, bool useLatestFile) {
    LoggerPolicy policy;
    policy.level = level;
    policy.maxNumFiles = maxNumFiles;
    policy.maxInfoFileSize = static_cast<uint64_t>(maxInfoFileSize);
    policy.maxDebugFileSize = static_cast<uint64_t>(maxDebugFileSize);
    policy.maxFileAge = static_cast<uint64_t>(maxFileAge);
    policy.useLatestFile = useLatestFile;
    policy.folderName = folder;
    policy.logName = logName;
    return policy;
}

}  // namespace

template <typename Char>
TlmFileSink<Char>::TlmFileSink(const sarvik::PlatformString& folder, const sarvik::PlatformString& logName,
                               int32_t maxNumFiles, int64_t maxInfoFileSize, int64_t maxDebugFileSize,
                               int64_t maxFileAge, sarvik::log::Level level, bool useLatestFile,
                               std::unique_ptr<sarvik::log::Formatter<Char>> formatter, std::string_view header,
                               std::string_view closing, bool session, std::chrono::milliseconds batchInterval)
    : sarvik::log::Sink(""),
      m_formatter(std::move(formatter)),
      m_files(
          MakePolicy(folder, logName, maxNumFiles, maxInfoFileSize, maxDebugFileSize, maxFileAge, level, useLatestFile),
          header, closing, session),
      m_batchInterval(batchInterval) {
    m_filling.Reserve(kBufferBytes, kLinesReserved);
    m_writing.Reserve(kBufferBytes, kLinesReserved);
    SetLevel(level);
}

template <typename Char>
TlmFileSink<Char>::~TlmFileSink() {
    Stop();
}

template <typename Char>
bool TlmFileSink<Char>::Start() {
    MutexLock lock(m_mutex);
    if (m_writer.joinable() || m_state != State::Accepting)
        return false;
    if (!m_files.Start()) {
        // Without a writer nothing would ever take the buffer: stop taking records.
        m_state = State::Closed;
        m_filling.Clear();
        return false;
    }
    m_state = State::Running;
    m_running = true;
    m_writer = std::thread(&TlmFileSink::SinkThread, this);
    return true;
}

template <typename Char>
void TlmFileSink<Char>::Stop() {
    Flush();
    {
        MutexLock lock(m_mutex);
        // A writer takes what is queued and what waits for room; without one nothing is written.
        if (m_state == State::Running) {
            m_state = State::Stopping;
        } else {
            m_state = State::Closed;
            m_filling.Clear();
        }
        m_running = false;
    }
    m_wake.notify_all();
    if (m_writer.joinable())
        m_writer.join();
    m_files.Stop();
}

template <typename Char>
void TlmFileSink<Char>::Log(const sarvik::log::Message& message) {
    sarvik::log::LineBuffer<Char> line;
    FormatLine(message, line);
    line.push_back(static_cast<Char>('\n'));
    Enqueue(message.level, std::string_view(reinterpret_cast<const char*>(line.data()), line.size() * sizeof(Char)));
}

template <typename Char>
void TlmFileSink<Char>::FormatLine(const sarvik::log::Message& message, sarvik::log::LineBuffer<Char>& line) const {
    // The record is only read during this call, so narrow text is formatted as it is; wide text
    // goes through a copy that holds it as UTF-8.
    if (message.encoding != sarvik::log::MessageEncoding::Wide) {
        m_formatter->Format(message, line);
        return;
    }
    BasicBufferedMessage<kMessageBufferSize> copy(message);
    m_formatter->Format(copy.Get(), line);
}

template <typename Char>
bool TlmFileSink<Char>::HasRoomFor(std::size_t bytes) const {
    return m_filling.Empty() || m_filling.Size() + bytes <= kBufferBytes;
}

template <typename Char>
void TlmFileSink<Char>::Enqueue(sarvik::log::Level level, std::string_view bytes) {
    MutexLock lock(m_mutex);
    if (m_state == State::Running && !HasRoomFor(bytes.size())) {
        // Counted, so a stop that comes meanwhile still takes this line.
        ++m_waiting;
        do {
            // The writer takes the filling half at once for a line that waits, also when another
            // thread filled the room it made before this one got to it.
            m_batchReady = true;
            m_wake.notify_one();
            m_room.wait(lock.native());
        } while (m_state != State::Closed && !HasRoomFor(bytes.size()));
        --m_waiting;
    } else if (m_state == State::Stopping) {
        return;
    }
    if (m_state == State::Closed)
        return;
    m_filling.Append(level, bytes);
    // Enough waits for a write of a good size: taken at once rather than at the next interval.
    // While stopping, the writer waits for the lines that waited for room.
    const bool full = m_state == State::Running && m_filling.Size() >= kWakeBytes;
    if (m_batchReady || (!full && m_state != State::Stopping))
        return;
    m_batchReady = true;
    lock.unlock();
    m_wake.notify_one();
}

template <typename Char>
void TlmFileSink<Char>::Flush() {
    m_flushRequested = true;
}

template <typename Char>
void TlmFileSink<Char>::SetLevel(sarvik::log::Level level) {
    sarvik::log::Sink::SetLevel(level);
    LoggerPolicy policy;
    policy.level = level;
    m_files.UpdateLogPolicy(policy);
}

template <typename Char>
void TlmFileSink<Char>::UpdateLogPolicy(int32_t maxNumFiles, int64_t maxInfoFileSize, int64_t maxDebugFileSize,
                                        int64_t maxFileAge, sarvik::log::Level level, bool useLatestFile) {
    m_files.UpdateLogPolicy(
        MakePolicy({}, {}, maxNumFiles, maxInfoFileSize, maxDebugFileSize, maxFileAge, level, useLatestFile));
}

template <typename Char>
void TlmFileSink<Char>::SinkThread() {
    MutexLock lock(m_mutex);
    for (;;) {
        m_wake.wait_for(lock.native(), m_batchInterval, [this]() REQUIRES(m_mutex) {
            return m_flushRequested || m_batchReady || (!m_running && (!m_filling.Empty() || m_waiting == 0));
        });
        // A stop ends once nothing is queued and no logging thread still waits for room.
        if (!m_running && m_filling.Empty() && m_waiting == 0) {
            m_state = State::Closed;
            lock.unlock();
            WriteBatch(true);
            return;
        }
        m_filling.swap(m_writing);
        m_batchReady = false;
        const bool someoneWaits = m_waiting > 0;
        lock.unlock();
        if (someoneWaits)
            m_room.notify_all();
        WriteBatch(m_flushRequested.exchange(false));
        lock.lock();
    }
}

template <typename Char>
void TlmFileSink<Char>::WriteBatch(bool flush) {
    if (m_writing.Empty()) {
        if (flush)
            m_files.FlushLogFile();
        return;
    }
    m_files.Process(m_writing);
    m_writing.Clear();
    // A line larger than a whole half made it grow: give that memory back.
    if (m_writing.Capacity() > kBufferBytes) {
        LogLineBatch reserved;
        reserved.Reserve(kBufferBytes, kLinesReserved);
        m_writing.swap(reserved);
    }
    if (m_batches == kBatchesPerFlush || flush) {
        m_files.FlushLogFile();
        m_batches = 1;
    } else {
        ++m_batches;
    }
}

template <typename Char>
std::shared_ptr<TlmFileSink<Char>> CreateTlmFileSink(
    const sarvik::PlatformString& folder, const sarvik::PlatformString& logName, int32_t maxNumFiles,
    int64_t maxInfoFileSize, int64_t maxDebugFileSize, int64_t maxFileAge, sarvik::log::Level level,
    std::string_view header, std::string_view closing, bool useLatestFile, bool session,
    std::unique_ptr<sarvik::log::Formatter<Char>> formatter, std::chrono::milliseconds batchInterval) {
    return std::make_shared<TlmFileSink<Char>>(folder, logName, maxNumFiles, maxInfoFileSize, maxDebugFileSize,
                                               maxFileAge, level, useLatestFile, std::move(formatter), header, closing,
                                               session, batchInterval);
}

template class TlmFileSink<char>;
template std::shared_ptr<TlmFileSink<char>> CreateTlmFileSink<char>(const sarvik::PlatformString&,
                                                                    const sarvik::PlatformString&, int32_t, int64_t,
                                                                    int64_t, int64_t, sarvik::log::Level,
                                                                    std::string_view, std::string_view, bool, bool,
                                                                    std::unique_ptr<sarvik::log::Formatter<char>>,
                                                                    std::chrono::milliseconds);

}  // namespace telemetry
