/*
 * Puts one mutex and a started flag in front of the file engine. Lines reach the engine only
 * between Start and Stop and are dropped otherwise, while policy changes pass at any time.
 */
#include "src/lib/tlmLogger/fileLib/FileLoggerLib.h"

namespace telemetry {

using platform::thread::MutexLock;

FileLoggerLib::FileLoggerLib(LoggerPolicy policy, std::string_view header, std::string_view closing, bool session)
    : m_fileMgmt(std::make_shared<FileMgmt>(std::move(policy), header, closing, session)) {}

bool FileLoggerLib::Start() {
    MutexLock lock(m_mutex);
    if (m_started)
        return false;
    m_started = true;
    return m_fileMgmt->InitializeLogFile();
}

bool FileLoggerLib::FlushLogFile() {
    MutexLock lock(m_mutex);
    return m_started && m_fileMgmt->FlushLogFile();
}

void FileLoggerLib::UpdateLogPolicy(const LoggerPolicy& policy) {
    MutexLock lock(m_mutex);
    m_fileMgmt->UpdateLogPolicy(policy);
}

void FileLoggerLib::Process(const LogLineBatch& lines) {
    MutexLock lock(m_mutex);
    if (m_started)
        m_fileMgmt->WriteBatch(lines);
}

// The batch is built before the lock is taken; the other overload locks for the write itself.
void FileLoggerLib::Process(const std::vector<LogLine>& lines) {
    LogLineBatch batch;
    for (const LogLine& line : lines)
        batch.Append(line.Level(), line.Bytes());
    Process(batch);
}

// True means the check before the record passed; a write that fails afterwards is not reported to
// the caller.
bool FileLoggerLib::WriteMsg(const LogLine& line) {
    MutexLock lock(m_mutex);
    if (!m_started || !m_fileMgmt->CheckLogFile())
        return false;
    m_fileMgmt->WriteLogLine(line);
    return true;
}

void FileLoggerLib::Stop() {
    MutexLock lock(m_mutex);
    if (m_started)
        m_fileMgmt->CloseLogFile();
    m_started = false;
}

LoggerPolicy FileLoggerLib::Policy() const {
    // The return value is copied while the lock is still held.
    MutexLock lock(m_mutex);
    return m_fileMgmt->Policy();
}

}  // namespace telemetry
