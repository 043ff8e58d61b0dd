#include "src/lib/tlmLogger/fileLib/FileLoggerLib.h"

namespace telemetry {

FileLoggerLib::FileLoggerLib(LoggerPolicy policy, std::string_view header, std::string_view closing, bool session)
    : m_fileMgmt(std::make_shared<FileMgmt>(std::move(policy), header, closing, session)) {}

bool FileLoggerLib::Start() {
    std::lock_guard lock(m_mutex);
    if (m_started)
        return false;
    m_started = true;
    return m_fileMgmt->InitializeLogFile();
}

bool FileLoggerLib::FlushLogFile() {
    std::lock_guard lock(m_mutex);
    return m_started && m_fileMgmt->FlushLogFile();
}

void FileLoggerLib::UpdateLogPolicy(const LoggerPolicy& policy) {
    std::lock_guard lock(m_mutex);
    m_fileMgmt->UpdateLogPolicy(policy);
}

void FileLoggerLib::Process(const std::vector<LogLine>& lines) {
    std::lock_guard lock(m_mutex);
    if (!m_started)
        return;
    for (const LogLine& line : lines) {
        if (!WriteMsgLocked(line))
            break;
    }
}

bool FileLoggerLib::WriteMsg(const LogLine& line) {
    std::lock_guard lock(m_mutex);
    return WriteMsgLocked(line);
}

bool FileLoggerLib::WriteMsgLocked(const LogLine& line) {
    if (!m_started || !m_fileMgmt->CheckLogFile())
        return false;
    m_fileMgmt->WriteLogLine(line);
    return true;
}

void FileLoggerLib::Stop() {
    std::lock_guard lock(m_mutex);
    if (m_started)
        m_fileMgmt->CloseLogFile();
    m_started = false;
}

LoggerPolicy FileLoggerLib::Policy() const {
    std::lock_guard lock(m_mutex);
    return m_fileMgmt->Policy();
}

}  // namespace telemetry
