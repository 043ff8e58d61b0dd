/*
 * Reads, writes and lists files through the standard streams and std::filesystem, and asks the
 * kernel for a file's mode and inotify watches. The replacing write is the in-place write to a
 * second name followed by a rename. A failed write throws, while a path that cannot be opened or
 * looked up gives an empty, zero or false result.
 */
#include "testing/Files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zv::testing {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Bytes may still sit in the stream's buffer, and a failure in the destructor would go unseen.
    // A failed open or write shows here too, since the stream stays failed.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

void ReplaceFile(const std::filesystem::path& path, std::string_view bytes) {
    // In the same folder as the target, so the rename stays within one file system and readers see
    // either the old file or the whole new one.
    const std::filesystem::path temporary = path.string() + ".new";
    WriteFile(temporary, bytes);
    std::filesystem::rename(temporary, path);
}

std::vector<std::string> FileNames(const std::filesystem::path& folder, std::string_view part) {
    std::vector<std::string> names;
    std::error_code error;
    // With an error code, a folder that cannot be opened gives the end iterator instead of
    // throwing, so the loop does not run.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (name.find(part) != std::string::npos)
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

unsigned FileMode(const std::filesystem::path& path) {
    struct stat facts {};
    if (::lstat(path.c_str(), &facts) != 0)
        return 0;
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
    return facts.st_mode & 07777;
}

bool IsWatchedByThisProcess(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return false;
    char inode[32];
    // The kernel lists a watch's inode in hex. The trailing space keeps inode 1a from matching a
    // line that has 1a2.
    std::snprintf(inode, sizeof inode, "ino:%lx ", static_cast<unsigned long>(status.st_ino));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo", error)) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("inotify ", 0) == 0 && line.find(inode) != std::string::npos)
                return true;
        }
    }
    return false;
}

}  // namespace zv::testing
