#pragma once
// The thread-safe front of the log-file layer: the file sink's writer thread hands it batches of
// lines, the option watcher hands it policy changes, and one mutex keeps them apart.
//
//   FileLoggerLib files(policy, header, closing, /*session=*/false);
//   if (files.Start()) files.Process(batch);
//   files.Stop();  // closing texts written, files closed
//
// Every operation holds the mutex for its whole run; Process holds it for a whole batch. The
// mutex is a leaf below the logging manager's.

#include <memory>
#include <string_view>
#include <vector>

#include "platform/thread/Mutex.h"
#include "src/lib/tlmLogger/fileLib/FileMgmt.h"

namespace telemetry {

class FileLoggerLib {
public:
    FileLoggerLib(LoggerPolicy policy, std::string_view header, std::string_view closing, bool session);

    // False when already started or when the folder or the files cannot be set up. A failed
    // start still counts as started.
    bool Start();
    bool FlushLogFile();
    void UpdateLogPolicy(const LoggerPolicy& policy);
    // Writes the lines in order, stopping at the first that cannot be written.
    void Process(const LogLineBatch& lines);
    void Process(const std::vector<LogLine>& lines);
    bool WriteMsg(const LogLine& line);
    void Stop();

    LoggerPolicy Policy() const;

private:
    // Used only with m_mutex held (the compiler's check does not follow a shared pointer).
    const std::shared_ptr<FileMgmt> m_fileMgmt;
    bool m_started GUARDED_BY(m_mutex) = false;
    mutable platform::thread::Mutex m_mutex;
};

}  // namespace telemetry
