// A fresh folder for one test, removed with everything in it when the object goes. A folder that
// cannot be made throws from the constructor, which fails the test at once: no test goes on
// with a path made of nothing.
//
//   zv::testing::TempFolder folder;                     // under the system's temporary folder
//   auto config = folder.Write("config/config.ini", "a = 1\n");
//   EXPECT_EQ(folder.Names(), std::vector<std::string>{"config"});
//
//   zv::testing::TempFolder sockets("/var/tmp");          // under a folder of the test's choice
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zv::testing {

class TempFolder {
public:
    TempFolder();
    explicit TempFolder(const std::filesystem::path& parent);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return m_path / name; }

    // Writes the bytes to the file at that path below the folder (folders made as needed, a file
    // already there truncated) and returns the file's whole path.
    std::filesystem::path Write(const std::filesystem::path& name, std::string_view bytes) const;
    // The whole file at that path below the folder; empty when there is none.
    std::string Read(const std::filesystem::path& name) const;
    // The names of the entries of the folder itself that contain `part` (all by default), sorted.
    std::vector<std::string> Names(std::string_view part = {}) const;

private:
    std::filesystem::path m_path;
};

}  // namespace zv::testing
