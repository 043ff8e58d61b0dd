#include "tools/tlm_service/ConsoleOutput.h"

#include "tools/console/ConsoleLine.h"

namespace tlm_service {

bool ConsoleOutput::WaitFor(const std::string& word, int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_written.wait_for(lock, timeout, [&] { return m_counts[word] >= count; });
}

void ConsoleOutput::Write(const std::string& line) {
    std::lock_guard lock(m_mutex);
    tools::PrintLineText(line);
    ++m_counts[line.substr(0, line.find(' '))];
    m_written.notify_all();
}

}  // namespace tlm_service
