#pragma once
// The ids of the processes running now, as the system's process listing gives them.
//
//   platform::processlist::ProcessList processes;            // or ProcessList(folder) in a test
//   for (int32_t pid : processes.allProcessIds()) ...
//
// On Linux the list is the numeric folders of /proc in ascending order. There is no process 0
// there (the kernel's idle task has no entry), unlike the listing this stands in for, which
// begins with the kernel's process 0. The folder is a constructor argument so tests can lay out
// their own. Each call reads anew; thread-safe.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace platform::processlist {

class ProcessList {
public:
    explicit ProcessList(std::filesystem::path root = "/proc");

    // Absent when the folder cannot be listed.
    std::optional<std::vector<std::int32_t>> allProcessIds() const;

private:
    std::filesystem::path m_root;
};

}  // namespace platform::processlist
