#pragma once
// One line per event on standard output, whole lines only, from any thread; and the counts of
// the events a script waits for ("ready" and "reply" lines).
//
//   ConsoleOutput out;
//   out.Line("reply {}", payload);
//   out.WaitFor("reply", 2, std::chrono::seconds(10));

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace tlm_service {

class ConsoleOutput {
public:
    template <typename... Args>
    void Line(fmt::format_string<Args...> format, Args&&... args) {
        Write(fmt::format(format, std::forward<Args>(args)...));
    }

    // Waits until `count` lines starting with the word have been written in all.
    bool WaitFor(const std::string& word, int count, std::chrono::milliseconds timeout);

private:
    void Write(const std::string& line);

    std::mutex m_mutex;
    std::condition_variable m_written;
    std::map<std::string, int> m_counts;
};

}  // namespace tlm_service
