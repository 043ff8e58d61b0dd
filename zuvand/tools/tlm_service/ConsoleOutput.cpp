#include "tools/tlm_service/ConsoleOutput.h"

namespace tlm_service {

bool ConsoleOutput::WaitFor(const std::string& word, int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_written.wait_for(lock, timeout, [&] { return m_counts[word] >= count; });
}

void ConsoleOutput::Write(const std::string& line) {
    std::lock_guard lock(m_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    ++m_counts[line.substr(0, line.find(' '))];
    m_written.notify_all();
}

}  // namespace tlm_service
