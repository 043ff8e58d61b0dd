#include "src/lib/utils/testing/InstalledProgram.h"

#include <fstream>

namespace telemetry::testing {

InstalledProgram::InstalledProgram(const std::filesystem::path& source, std::filesystem::path destination)
    : m_path(std::move(destination)) {
    // Copied beside it and renamed over it, so a program still running from that path (which
    // cannot be written) is simply replaced.
    std::filesystem::create_directories(m_path.parent_path());
    auto copy = m_path;
    copy += ".installing";
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(copy, m_path);
}

InstalledProgram::~InstalledProgram() {
    std::error_code ec;
    std::filesystem::remove(m_path, ec);
    std::filesystem::remove(m_path.string() + ".sig", ec);
}

bool InstalledProgram::Sign(const platform::codesign::testing::TestSigner& signer) const {
    return signer.sign(m_path);
}

void InstalledProgram::ChangeOneByte() const {
    std::fstream file(m_path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(100);
    const char byte = static_cast<char>(file.get() ^ 0x01);
    file.seekp(100);
    file.put(byte);
}

}  // namespace telemetry::testing
