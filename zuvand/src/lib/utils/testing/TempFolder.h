#pragma once
// Test support: a fresh folder under /tmp for one test, removed with everything in it when the
// object goes away.
//
//   telemetry::testing::TempFolder folder;
//   auto path = folder.Write("config.ini", "a = 1\n");

#include <filesystem>
#include <string>

namespace telemetry::testing {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Writes the bytes to a file of that name (folders made as needed) and returns its path.
    std::filesystem::path Write(const std::filesystem::path& name, const std::string& bytes) const;

private:
    std::filesystem::path m_path;
};

}  // namespace telemetry::testing
