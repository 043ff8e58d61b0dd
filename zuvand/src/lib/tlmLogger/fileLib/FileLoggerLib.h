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
#include <mutex>
#include <string_view>
#include <vector>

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
    void Process(const std::vector<LogLine>& lines);
    bool WriteMsg(const LogLine& line);
    void Stop();

    LoggerPolicy Policy() const;

private:
    bool WriteMsgLocked(const LogLine& line);

    std::shared_ptr<FileMgmt> m_fileMgmt;
    bool m_started = false;
    mutable std::mutex m_mutex;
};

}  // namespace telemetry
