// Log lines handed to a C callback of the form (level, subsystem, message), gathered as
// "level message" texts for a test to compare. Register CollectedLines::collect with the code
// under test in SetUp; take() answers what was logged since the last take and forgets it.
//
//   logger.registerLogsWithCollector(&zv::testing::CollectedLines::collect);
//   EXPECT_EQ(zv::testing::CollectedLines::take(), std::vector<std::string>{"4 Failed to read /x"});
//
// One list per process, guarded by a lock: the callback may come from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zv::testing {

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

}  // namespace zv::testing
