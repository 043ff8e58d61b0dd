#include "src/lib/tlmLogger/TlmFileSink.h"

#include "src/lib/tlmLogger/BasicBufferedMessage.h"

namespace telemetry {
namespace {

constexpr size_t kQueueRoom = 1024;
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
    m_queue.reserve(kQueueRoom);
    SetLevel(level);
}

template <typename Char>
TlmFileSink<Char>::~TlmFileSink() {
    Stop();
}

template <typename Char>
bool TlmFileSink<Char>::Start() {
    std::lock_guard lock(m_mutex);
    if (m_writer.joinable() || m_state != State::Accepting)
        return false;
    if (!m_files.Start()) {
        // Without a writer nothing would ever take the queue: stop taking records.
        m_state = State::Closed;
        m_queue.clear();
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
    bool wasRunning = false;
    {
        std::lock_guard lock(m_mutex);
        wasRunning = m_state == State::Running;
        m_state = State::Closed;
        m_running = false;
    }
    m_wake.notify_all();
    if (m_writer.joinable())
        m_writer.join();

    // Lines queued after the writer took its last batch still belong before the closing lines.
    std::vector<LogLine> rest;
    {
        std::lock_guard lock(m_mutex);
        rest.swap(m_queue);
    }
    if (wasRunning && !rest.empty())
        m_files.Process(rest);
    m_files.Stop();
}

template <typename Char>
void TlmFileSink<Char>::Log(const sarvik::log::Message& message) {
    BasicBufferedMessage<kMessageBufferSize> copy(message);
    fmt::basic_memory_buffer<Char, 500> formatted;
    m_formatter->Format(copy.Get(), formatted);
    formatted.push_back(static_cast<Char>('\n'));
    std::string_view bytes(reinterpret_cast<const char*>(formatted.data()), formatted.size() * sizeof(Char));

    // A line the writer is done with, when there is one: its buffer usually fits.
    LogLine line;
    {
        std::lock_guard lock(m_mutex);
        if (!m_spare.empty()) {
            line = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    line.Assign(bytes, message.level);

    bool full = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Closed)
            return;
        m_queue.push_back(std::move(line));
        full = m_queue.size() == kQueueRoom;
    }
    // A full queue is taken at once rather than left to grow until the next batch.
    if (full)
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
    std::vector<LogLine> batch;
    batch.reserve(kQueueRoom);
    int batches = 1;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait_for(lock, m_batchInterval,
                        [this] { return !m_running || m_flushRequested || m_queue.size() >= kQueueRoom; });
        bool running = m_running;
        if (!m_queue.empty())
            m_queue.swap(batch);
        lock.unlock();

        bool flush = m_flushRequested.exchange(false);
        if (batch.empty()) {
            if (flush)
                m_files.FlushLogFile();
        } else {
            m_files.Process(batch);
            if (batches == kBatchesPerFlush || flush) {
                m_files.FlushLogFile();
                batches = 1;
            } else {
                ++batches;
            }
            RecycleLines(batch);
        }
        if (!running) {
            m_files.FlushLogFile();
            return;
        }
        lock.lock();
    }
}

template <typename Char>
void TlmFileSink<Char>::RecycleLines(std::vector<LogLine>& written) {
    if (written.size() > kQueueRoom)
        written.resize(kQueueRoom);
    {
        std::lock_guard lock(m_mutex);
        if (m_spare.empty())
            m_spare.swap(written);
    }
    written.clear();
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
