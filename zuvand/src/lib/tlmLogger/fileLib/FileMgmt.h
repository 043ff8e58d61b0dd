#pragma once
// The engine of the log-file layer. It decides which file a formatted line goes to, makes the
// files (byte-order mark and header first), rotates a file that reached its size limit, prunes the
// folder by file count and age, and starts no new file while the disk is nearly full. A folder
// holds at most two open files: the info file (audit to info records) and, at debug or trace
// level, the debug file (every record). The closing text ends each file it closes.
//
//   FileMgmt files(policy, "header\n", "closing\n", /*session=*/false);
//   if (files.InitializeLogFile() && files.CheckLogFile()) files.WriteLogLine(line);
//   files.WriteBatch(batch);  // the same for every line, in as few writes as the checks allow
//
// Not thread-safe: FileLoggerLib serialises every call.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/lib/tlmLogger/fileLib/LogFileName.h"
#include "src/lib/tlmLogger/fileLib/LogLine.h"
#include "src/lib/tlmLogger/fileLib/LogLineBatch.h"
#include "src/lib/tlmLogger/fileLib/LoggerFile.h"
#include "src/lib/tlmLogger/fileLib/LoggerPolicy.h"

namespace telemetry {

class FileMgmt {
public:
    FileMgmt(LoggerPolicy policy, std::string_view header, std::string_view closing, bool session);
    FileMgmt(const FileMgmt&) = delete;
    FileMgmt& operator=(const FileMgmt&) = delete;
    ~FileMgmt();

    // Prepares the folder and prunes it; in service mode also opens or creates the files. False
    // when the folder is unusable or a file to reuse cannot be opened.
    bool InitializeLogFile();
    // Before each record: makes or rotates the files the level needs. False when no record can be
    // written (level disabled, or the size of an open file is unknown).
    bool CheckLogFile();
    void WriteLogLine(const LogLine& line);
    // Each line in order after the check CheckLogFile makes before a record, stopping where a
    // check fails (false). The lines between two checks that change nothing go out in one write
    // per file, so a batch is written in a few calls, split where a file rotates.
    bool WriteBatch(const LogLineBatch& lines);
    // The result of the last flush; false when no file is open.
    bool FlushLogFile();
    // Writes the closing text into each open file and closes it.
    void CloseLogFile();
    // Takes the level, and each number that is not 0; folder, name and use-latest stay.
    void UpdateLogPolicy(const LoggerPolicy& policy);

    const LoggerPolicy& Policy() const noexcept { return m_policy; }

private:
    std::vector<LoggerFile> EnumLogFolder(const std::string& folder) const;
    void RemoveOldFile(const std::vector<LoggerFile>& list, size_t extra) const;
    bool OpenOrCreateLogFile(const std::vector<LoggerFile>& list);
    bool CreateNewLogFile(const std::vector<LoggerFile>& list);
    bool CreateSingleLogFile(LoggerFile& slot);
    // A file made at `now` for the slot would get the name of the slot's open file.
    bool NextFileTakesTheNameOf(LoggerFile& slot, int64_t now);
    // The slot's open file takes a record after it has grown to `size` bytes, as it is.
    bool KeepsOpenFile(LoggerFile& slot, int64_t size, int64_t now);
    // The slots CheckLogFile looks at for the policy's level, in its order; none when disabled.
    std::span<const LoggerFileType> CheckedTypes() const;
    // The end of the run of lines starting at `first` (which the check has just passed): the
    // lines after it that every checked slot keeps taking without a new file.
    size_t EndOfRun(const LogLineBatch& lines, size_t first);
    // The lines of [first, last) the slot takes, one write for each stretch of them.
    void WriteRun(LoggerFile& slot, const LogLineBatch& lines, size_t first, size_t last);
    // Writes one stretch of `lines` lines; a failed write loses each of them for this file.
    void WriteLines(LoggerFile& slot, std::string_view bytes, size_t lines);
    bool CheckDiskSize(LoggerFileType type) const;
    std::string BuildNewLogFileName(LoggerFileType type, int64_t createTime) const;
    void GetLatestLogFile(const std::vector<LoggerFile>& list, LoggerFileType type);
    bool ValidateLogFile(LoggerFileType type);
    bool ShouldLog(sarvik::log::Level level, LoggerFileType type) const;
    bool LogCloseMsg(LoggerFile& slot);
    // Writes into the slot's stream and counts the bytes towards its size.
    bool WriteToSlot(LoggerFile& slot, const void* bytes, size_t size);
    void ValidatePolicy();
    LoggerFile& Slot(LoggerFileType type);

    LoggerPolicy m_policy;
    std::string m_header;
    std::string m_closing;
    std::vector<LoggerFile> m_slots;  // indexed by type: info, debug
    bool m_session;
    uint32_t m_userId;
    LogFileNamePattern m_pattern;
};

}  // namespace telemetry
