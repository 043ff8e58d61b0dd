#pragma once
// The module's log lines as "level message" texts, gathered by a registered collector for a
// test to compare. Register CollectedLines::collect in SetUp, take() what a step logged.

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace macosnative::testing {

struct CollectedLines {
    static void collect(std::uint32_t level, const char*, const char* message) {
        std::lock_guard lock(mutex());
        lines().push_back(std::to_string(level) + " " + message);
    }
    static std::vector<std::string> take() {
        std::lock_guard lock(mutex());
        return std::exchange(lines(), {});
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> all;
        return all;
    }
};

}  // namespace macosnative::testing
