// Whole-file reads and writes for tests, and the file facts tests look at. Writing fails loudly
// (throws); reading a file that is not there gives "".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zv::testing {

std::string ReadFile(const std::filesystem::path& path);

// Writes the whole file in place (the same inode when it exists), as an editor that truncates
// does; missing folders on the way are made.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// Writes a new file beside `path` and renames it over `path`, as editors that save atomically do.
void ReplaceFile(const std::filesystem::path& path, std::string_view bytes);

// The names of the entries of `folder` that contain `part` (all by default), sorted; none when
// the folder is not there.
std::vector<std::string> FileNames(const std::filesystem::path& folder, std::string_view part = {});

// The permission bits of the file or link itself (not what a link points to).
unsigned FileMode(const std::filesystem::path& path);

// Whether this process has a kernel watch on the file or folder now at `path` (a file watch of
// the code under test does). A watch moves to a replacing file only after it has reported the
// replacement, so a test waits for this before changing the new file.
bool IsWatchedByThisProcess(const std::filesystem::path& path);

}  // namespace zv::testing
