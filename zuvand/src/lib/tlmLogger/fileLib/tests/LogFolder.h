/*
 * Gives a test a uniquely named folder that lives as long as its LogFolder object, with helpers
 * that take bare file names and resolve them inside it. Beside it stand small free helpers for
 * counting text, reading the clock and polling for work done on another thread.
 */
#pragma once
// A temporary folder for log-file tests, removed with everything in it at the end, the few ways
// the tests look into it, and what the log-file tests share.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

namespace telemetry::testing {

class LogFolder {
public:
    LogFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tlmlog-XXXXXX").string();
        // mkdtemp fills in the X characters within the buffer it is given, so the pattern has to
        // be a writable string.
        m_path = mkdtemp(pattern.data());
    }
    // One object owns the folder; a copy would delete it while the other still used it.
    LogFolder(const LogFolder&) = delete;
    LogFolder& operator=(const LogFolder&) = delete;
    ~LogFolder() {
        std::error_code ignored;
        // The error_code overload reports a failed removal instead of throwing, which would end
        // the program from a destructor.
        std::filesystem::remove_all(m_path, ignored);
    }

    const std::string& Path() const { return m_path; }
    std::string Join(const std::string& name) const { return m_path + "/" + name; }

    // File names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::string> NamesContaining(const std::string& part) const {
        std::vector<std::string> names;
        for (const std::string& name : Names()) {
            if (name.find(part) != std::string::npos) names.push_back(name);
        }
        return names;
    }

    std::string Read(const std::string& name) const {
        // A file that cannot be opened reads as an empty string, just like an empty file.
        std::ifstream in(Join(name), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Join(name), std::ios::binary) << bytes;
    }

    unsigned Mode(const std::string& name) const {
        struct stat facts {};
        // lstat describes a link itself, not its target. With facts zeroed beforehand, a missing
        // name gives mode 0.
        lstat(Join(name).c_str(), &facts);
        return facts.st_mode & 07777;
    }

private:
    std::string m_path;
};

inline int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

inline size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Counts matches that do not overlap: "aa" is found twice in "aaaa". The part must not be
    // empty, because the search advances by its length.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

inline const std::string kBom = "\xEF\xBB\xBF";
inline const std::string kHeader = "header line\n";
inline const std::string kClosing = "closing line\n";
inline constexpr uint64_t kMiB = 1048576;

// Waits for a condition another thread makes true, up to a deadline.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + deadline;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // deadline of zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace telemetry::testing
