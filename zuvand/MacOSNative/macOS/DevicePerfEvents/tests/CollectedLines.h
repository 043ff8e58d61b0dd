/*
 * Gathers what the module logger writes into a list that a test can read back while other threads
 * still log. The logger is given a plain function, which carries no object, so the list and its
 * mutex are static and shared by all instances. Use one instance at a time: making a second clears
 * the lines of the first.
 */
#pragma once
// The module logger's lines, collected while a test runs, with their levels.
//
//   CollectedLines lines;             // registers the collector; unregisters when destroyed
//   EXPECT_EQ(lines.texts(), ...);    // lines.atLevel(Logger::error) for one level
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {

class CollectedLines {
public:
    // The registration's own line is not kept.
    CollectedLines() {
        Logger::shared().registerLogsWithCollector(&collect);
        clear();
    }
    ~CollectedLines() { Logger::shared().unregisterLogsCollector(); }
    CollectedLines(const CollectedLines&) = delete;
    CollectedLines& operator=(const CollectedLines&) = delete;

    std::vector<std::string> texts() const {
        std::vector<std::string> texts;
        for (const auto& [level, text] : all()) {
            texts.push_back(text);
        }
        return texts;
    }
    std::vector<std::string> atLevel(std::uint32_t wanted) const {
        std::vector<std::string> texts;
        for (const auto& [level, text] : all()) {
            if (level == wanted) {
                texts.push_back(text);
            }
        }
        return texts;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }

private:
    static std::mutex& mutex() {
        static std::mutex shared;
        return shared;
    }
    // Touch the list only with the mutex held; this function does not lock it.
    static std::vector<std::pair<std::uint32_t, std::string>>& lines() {
        static std::vector<std::pair<std::uint32_t, std::string>> shared;
        return shared;
    }
    // Returns a copy made under the lock, so callers can walk it without holding up the logger.
    static std::vector<std::pair<std::uint32_t, std::string>> all() {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    static void collect(std::uint32_t level, const char*, const char* line) {
        std::lock_guard<std::mutex> lock(mutex());
        lines().emplace_back(level, line);
    }
};

}  // namespace macosnative
