#pragma once
// The log sink that writes the process's log files. Logging threads only format their record and
// queue the line; one writer thread of the sink takes the queue in batches (about once a batch
// interval, one second in the program, or as soon as 1024 lines wait) and writes them through the
// log-file layer, flushing the files every third batch or when asked. Stop writes what is
// queued, then the closing lines.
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
// from any thread. Only the writer thread touches the files while the sink runs. A sink that was
// stopped, or whose start failed, drops the records it receives.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "sarvik/base/PlatformString.h"
#include "sarvik/log/Formatter.h"
#include "sarvik/log/Level.h"
#include "sarvik/log/Message.h"
#include "sarvik/log/Sink.h"
#include "src/lib/tlmLogger/fileLib/FileLoggerLib.h"
#include "src/lib/tlmLogger/fileLib/LogLine.h"

namespace telemetry {

inline constexpr std::chrono::milliseconds kDefaultBatchInterval{1000};

template <typename Char>
class TlmFileSink : public sarvik::log::Sink {
public:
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
    enum class State { Accepting, Running, Closed };

    void SinkThread();
    // Keeps written lines for the logging threads to fill again; leaves `written` empty.
    void RecycleLines(std::vector<LogLine>& written);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_flushRequested{false};
    State m_state = State::Accepting;  // guarded by m_mutex
    std::vector<LogLine> m_queue;
    std::vector<LogLine> m_spare;  // written lines, for reuse; guarded by m_mutex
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
