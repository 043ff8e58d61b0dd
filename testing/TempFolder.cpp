/*
 * Makes a uniquely named folder with mkdtemp, resolves the names it is given against that folder,
 * leaves the file work to the helpers of Files.h, and removes the whole tree on destruction.
 */
#include "testing/TempFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "testing/Files.h"

namespace zv::testing {

TempFolder::TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}

TempFolder::TempFolder(const std::filesystem::path& parent) {
    std::string pattern = (parent / "zv-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the buffer must be writable and holds the real name
    // only after success.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder in " + parent.string());
    }
    m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing it out of a destructor.
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempFolder::Write(const std::filesystem::path& name, std::string_view bytes) const {
    const auto path = m_path / name;
    WriteFile(path, bytes);
    return path;
}

std::string TempFolder::Read(const std::filesystem::path& name) const {
    return ReadFile(m_path / name);
}

std::vector<std::string> TempFolder::Names(std::string_view part) const {
    return FileNames(m_path, part);
}

}  // namespace zv::testing
