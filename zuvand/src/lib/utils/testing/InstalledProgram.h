#pragma once
// Test support: a copy of a program at a chosen path (folders made as needed), signed or not,
// to play a peer at its installed path. The copy and its signature are removed at the end. A
// program already at that path is replaced, even while it runs.
//
//   InstalledProgram peer("/bin/sleep", g_tlmPath);
//   peer.Sign(TestSigner::buildSigner());
//   auto child = zv::testing::ChildProcess::Start(peer.path(), {"kv7etlm", "30"});

#include <filesystem>

#include "platform/codesign/testing/TestSigning.h"

namespace telemetry::testing {

class InstalledProgram {
public:
    InstalledProgram(const std::filesystem::path& source, std::filesystem::path destination);
    ~InstalledProgram();
    InstalledProgram(const InstalledProgram&) = delete;
    InstalledProgram& operator=(const InstalledProgram&) = delete;

    // Writes "<path>.sig"; false when signing failed.
    bool Sign(const platform::codesign::testing::TestSigner& signer) const;
    // Flips one bit of the program file (its signature, if any, stays as it was).
    void ChangeOneByte() const;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace telemetry::testing
