#pragma once
// A fresh folder under the system's temporary directory, removed with everything in it when
// the test ends, and small helpers to write files into it.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace sarvik::config::testing {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sarvik-config-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Writes the whole file in place (same inode), as an editor that truncates does.
inline void WriteFile(const std::filesystem::path& path, std::string_view content) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!stream.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Whether this process has a kernel watch on the file or folder now at `path` (a file watch
// does). Tests wait for it after replacing a watched file: a watch moves to the new file only
// after it has reported the replacement, and a change made before that would not be seen.
inline bool IsWatchedByThisProcess(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    char inode[32];
    std::snprintf(inode, sizeof inode, "ino:%lx ", static_cast<unsigned long>(status.st_ino));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo", error)) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);)
            if (line.rfind("inotify ", 0) == 0 && line.find(inode) != std::string::npos) return true;
    }
    return false;
}

// Writes a new file beside `path` and renames it over `path`, as editors that save atomically do.
inline void ReplaceFile(const std::filesystem::path& path, std::string_view content) {
    const std::filesystem::path temporary = path.string() + ".new";
    WriteFile(temporary, content);
    std::filesystem::rename(temporary, path);
}

}  // namespace sarvik::config::testing
