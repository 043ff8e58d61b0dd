#pragma once
// The log sink that writes the process's log files. Logging threads format their record and add
// the line to the filling half of a double buffer; one writer thread of the sink takes that half
// (about once a batch interval, one second in the program, or as soon as enough is waiting) and
// writes it through the log-file layer while the other half fills, flushing the files every third
// batch or when asked. Stop writes what is queued, then the closing lines.
//
//   auto sink = CreateTlmFileSink<char>(folder, "kv7etlm", 10, 1 << 20, 10 << 20, 365 * 86400,
//                                       Level::Info, header, closing, false, false,
//                                       sarvik::log::CreateDefaultFormatter<char>());
//   group->AddSink(sink);
//   sink->Start();
//   ...
//   sink->Stop();
//
// Log and Flush may be called from any thread at once; Start, Stop, SetLevel and UpdateLogPolicy
// from any thread. Only the writer thread touches the files while the sink runs. The memory is
// bounded: while the writer runs, a logging thread whose line does not fit waits for the writer
// to take the filling half (a line larger than a whole half goes in alone). Before Start lines
// are kept as they come. A record in the buffer, or waiting for room in it, when Stop is called
// is written; a sink that was stopped, or whose start failed, drops the records it receives.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/thread/Mutex.h"
#include "sarvik/base/PlatformString.h"
#include "sarvik/log/Formatter.h"
#include "sarvik/log/Level.h"
#include "sarvik/log/Message.h"
#include "sarvik/log/Sink.h"
#include "src/lib/tlmLogger/fileLib/FileLoggerLib.h"
#include "src/lib/tlmLogger/fileLib/LogLineBatch.h"

namespace telemetry {

inline constexpr std::chrono::milliseconds kDefaultBatchInterval{1000};

template <typename Char>
class TlmFileSink : public sarvik::log::Sink {
public:
    // Bytes of lines each half of the buffer holds, and what the filling half holds when the
    // writer is woken to take it.
    static constexpr std::size_t kBufferBytes = 256 * 1024;
    static constexpr std::size_t kWakeBytes = kBufferBytes / 4;

    TlmFileSink(const sarvik::PlatformString& folder, const sarvik::PlatformString& logName, int32_t maxNumFiles,
                int64_t maxInfoFileSize, int64_t maxDebugFileSize, int64_t maxFileAge, sarvik::log::Level level,
                bool useLatestFile, std::unique_ptr<sarvik::log::Formatter<Char>> formatter, std::string_view header,
                std::string_view closing, bool session,
                std::chrono::milliseconds batchInterval = kDefaultBatchInterval);
    TlmFileSink(const TlmFileSink&) = delete;
    TlmFileSink& operator=(const TlmFileSink&) = delete;
    ~TlmFileSink() override;

    // Sets the folder up and starts the writer thread. False when already started or when the
    // log files cannot be set up.
    bool Start();
    // Writes every queued line and the closing lines, closes the files, ends the writer thread.
    void Stop();

    void Log(const sarvik::log::Message& message) override;
    // Asks the writer thread to flush at its next batch.
    void Flush() override;

    // The level of the sink and of the log-file policy.
    void SetLevel(sarvik::log::Level level);
    // Numbers that are 0 leave the policy's value as it is.
    void UpdateLogPolicy(int32_t maxNumFiles, int64_t maxInfoFileSize, int64_t maxDebugFileSize, int64_t maxFileAge,
                         sarvik::log::Level level, bool useLatestFile);

private:
    // Accepting: not started, lines are kept. Running: the writer takes them. Stopping: the
    // writer takes what is queued or waiting for room, nothing new comes in. Closed: all dropped.
    enum class State { Accepting, Running, Stopping, Closed };

    void FormatLine(const sarvik::log::Message& message, sarvik::log::LineBuffer<Char>& line) const;
    void Enqueue(sarvik::log::Level level, std::string_view bytes);
    bool HasRoomFor(std::size_t bytes) const REQUIRES(m_mutex);
    void SinkThread();
    // Writes one batch taken from the buffer; flushes every third batch or when asked.
    void WriteBatch(bool flush);

    platform::thread::Mutex m_mutex;
    std::condition_variable m_wake;  // the writer: stop, a flush or a batch waits
    std::condition_variable m_room;  // logging threads: the filling half was taken
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_flushRequested{false};
    State m_state GUARDED_BY(m_mutex) = State::Accepting;
    LogLineBatch m_filling GUARDED_BY(m_mutex);
    bool m_batchReady GUARDED_BY(m_mutex) = false;  // the writer has been woken for the filling half
    int m_waiting GUARDED_BY(m_mutex) = 0;          // logging threads waiting for room
    LogLineBatch m_writing;                         // the writer thread's own
    int m_batches = 1;                              // the writer thread's count towards a flush
    std::thread m_writer;
    std::unique_ptr<sarvik::log::Formatter<Char>> m_formatter;
    FileLoggerLib m_files;
    std::chrono::milliseconds m_batchInterval;
};

// The sink of the logging manager, made with the options of its mode.
template <typename Char>
std::shared_ptr<TlmFileSink<Char>> CreateTlmFileSink(const sarvik::PlatformString& folder,
                                                     const sarvik::PlatformString& logName, int32_t maxNumFiles,
                                                     int64_t maxInfoFileSize, int64_t maxDebugFileSize,
                                                     int64_t maxFileAge, sarvik::log::Level level,
                                                     std::string_view header, std::string_view closing,
                                                     bool useLatestFile, bool session,
                                                     std::unique_ptr<sarvik::log::Formatter<Char>> formatter,
                                                     std::chrono::milliseconds batchInterval = kDefaultBatchInterval);

extern template class TlmFileSink<char>;

}  // namespace telemetry
