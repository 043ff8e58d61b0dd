// The verdicts kept by file identity: which checks read the program (its folder's opens, seen
// through inotify) and which are answered from what was kept.
#include "platform/codesign/CachedCodeVerifier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/codesign/testing/TestSigning.h"
#include "testing/Eventually.h"
#include "testing/FileOpens.h"
#include "testing/Files.h"
#include "testing/TempFolder.h"

namespace platform::codesign {
namespace {

using namespace std::chrono_literals;
using testing::TestAuthority;
using testing::TestSigner;
using zv::testing::ReadFile;
using zv::testing::WriteFile;

// The wildcards let this match the fixture signer's "Developer ID Application: Tessarow (TEST1)".
constexpr const char* kRequirement =
    R"(anchor apple generic and certificate leaf[subject.CN] = "*Tessarow*" and anchor trusted)";

// Longer than any tick of the clock that stamps change times, so that a file changed after a
// check that kept its verdict always has another identity.
constexpr auto kSettle = 50ms;

// Since 7 is odd, each run of 256 bytes holds every byte value once, line ends and NUL included,
// so a text-mode read or a stop at NUL would break the signature. Byte 100 is 703 mod 256 = 191.
std::string ProgramBytes() {
    std::string bytes(4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7 + 3);
    }
    return bytes;
}

// Gives each test a signed program in a folder of its own, with the opens in that folder watched.
// Members are built in declaration order, and later ones use earlier ones: the signer needs the
// authority, and the program path and the watch need the folder.
class CachedCodeVerifierTest : public ::testing::Test {
protected:
    void SetUp() override { Install(m_program); }

    void Install(const std::filesystem::path& program) const {
        WriteFile(program, ProgramBytes());
        ASSERT_TRUE(m_signer.sign(program));
    }

    // Each call makes a verifier that has kept nothing yet, with the fixture's authority as its
    // anchor.
    std::unique_ptr<CachedCodeVerifier> MakeVerifier(std::chrono::nanoseconds settle = kSettle) const {
        return std::make_unique<CachedCodeVerifier>(std::move(*TrustAnchor::fromPem(m_authority.anchorPem())),
                                                    *CodeRequirement::parse(kRequirement), settle);
    }

    // The check's answer, and whether it opened anything in the program's folder to get it.
    std::pair<CodeSignStatus, bool> CheckAndSeeReads(const CachedCodeVerifier& verifier,
                                                     const std::filesystem::path& program) {
        // Opens recorded earlier, such as those of Install, are taken out first, so the count
        // below belongs to this check alone.
        m_opens.take();
        const CodeSignStatus status = verifier.check(program);
        return {status, m_opens.takeIn(m_dir.path()) > 0};
    }

    // True once a check answers `status` without reading: its files have settled and a check
    // kept the verdict.
    bool Remembered(const CachedCodeVerifier& verifier, const std::filesystem::path& program, CodeSignStatus status) {
        // Two checks per round: the first may read and keep the verdict, the second must answer
        // without reading. Rounds that come before the files have settled fail and are tried
        // again.
        return zv::testing::Eventually([&] {
            (void)verifier.check(program);
            return CheckAndSeeReads(verifier, program) == std::pair{status, false};
        });
    }

    TestAuthority m_authority = TestAuthority::create("Tessarow Test Root");
    TestSigner m_signer = m_authority.issueSigner("Developer ID Application: Tessarow (TEST1)");
    zv::testing::TempFolder m_dir;
    std::filesystem::path m_program = m_dir / "program";
    zv::testing::FileOpens m_opens{{m_dir.path()}};
};

TEST_F(CachedCodeVerifierTest, AnUnchangedProgramIsReadOnceThenKnownByItsIdentity) {
    const auto verifier = MakeVerifier();
    EXPECT_TRUE(Remembered(*verifier, m_program, CodeSignStatus::Valid));

    // Refusals are kept the same way.
    const auto tampered = m_dir / "tampered";
    // The signature is made for the original bytes and stays in place when one bit is flipped, so
    // the result is SignatureMismatch and not Unsigned.
    Install(tampered);
    auto bytes = ReadFile(tampered);
    bytes[100] = static_cast<char>(bytes[100] ^ 0x01);
    WriteFile(tampered, bytes);
    EXPECT_TRUE(Remembered(*verifier, tampered, CodeSignStatus::SignatureMismatch));
    const auto unsignedProgram = m_dir / "unsigned";
    WriteFile(unsignedProgram, ProgramBytes());
    EXPECT_TRUE(Remembered(*verifier, unsignedProgram, CodeSignStatus::Unsigned));

    // Each verifier keeps its own verdicts.
    EXPECT_EQ(CheckAndSeeReads(*MakeVerifier(), m_program), std::pair(CodeSignStatus::Valid, true));
}

TEST_F(CachedCodeVerifierTest, AProgramChangedJustBeforeItsCheckIsReadEveryTime) {
    // A verdict may be kept only for files last changed an hour or more before the check. For a
    // check at 12:01 that means 11:01 or earlier, and these files are moments old.
    const auto verifier = MakeVerifier(std::chrono::hours(1));
    // The second and third rounds carry the proof: they would answer without reading if the first
    // had kept its verdict.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CheckAndSeeReads(*verifier, m_program), std::pair(CodeSignStatus::Valid, true)) << i;
    }
}

TEST_F(CachedCodeVerifierTest, AnyChangeOfTheProgramOrItsSignatureIsCheckedAgain) {
    const auto signature = CodeVerifier::signaturePath(m_program);
    // It has the same common name as the fixture's authority but another key, so only the key can
    // tell the two anchors apart.
    const TestAuthority other = TestAuthority::create("Tessarow Test Root");
    struct Case {
        const char* what;
        std::function<void()> change;
        CodeSignStatus status;
    };
    const Case cases[] = {
        {"one byte rewritten in place, same size",
         [&] {
             // Byte 100 goes from 191 to 190 while the size stays 4096, so the size cannot give
             // the change away.
             auto bytes = ProgramBytes();
             bytes[100] = static_cast<char>(bytes[100] ^ 0x01);
             WriteFile(m_program, bytes);
         },
         CodeSignStatus::SignatureMismatch},
        {"one byte added", [&] { WriteFile(m_program, ProgramBytes() + '\0'); }, CodeSignStatus::SignatureMismatch},
        {"replaced by a copy of the same bytes", [&] { zv::testing::ReplaceFile(m_program, ProgramBytes()); },
         CodeSignStatus::Valid},
        {"its mode changed", [&] { ASSERT_EQ(::chmod(m_program.c_str(), 0700), 0); }, CodeSignStatus::Valid},
        {"signed again under another anchor",
         [&] { ASSERT_TRUE(other.issueSigner("Developer ID Application: Tessarow (TEST1)").sign(m_program)); },
         CodeSignStatus::UntrustedSigner},
        {"its signature removed", [&] { std::filesystem::remove(signature); }, CodeSignStatus::Unsigned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Installing again undoes the previous case, such as a removed signature or altered bytes.
        Install(m_program);
        const auto verifier = MakeVerifier();
        // The verdict must be known to be kept before the change; otherwise a read afterwards
        // would prove nothing.
        ASSERT_TRUE(Remembered(*verifier, m_program, CodeSignStatus::Valid));
        c.change();
        // The read matters as much as the status: a copy of the same bytes and a mode change both
        // stay Valid, so only the read shows that the old verdict was dropped.
        EXPECT_EQ(CheckAndSeeReads(*verifier, m_program), std::pair(c.status, true));
    }
}

TEST_F(CachedCodeVerifierTest, OnlyTheLatestVerdictsAreKept) {
    const auto verifier = MakeVerifier();
    std::vector<std::filesystem::path> programs;
    // The `<=` makes one program more than the limit: a limit of 4 would give program-0 to
    // program-4.
    for (std::size_t i = 0; i <= CachedCodeVerifier::kMaxVerdicts; ++i) {
        programs.push_back(m_dir / ("program-" + std::to_string(i)));
        Install(programs.back());
    }
    // Checking in list order makes the front program's verdict the oldest.
    for (const auto& program : programs) {
        ASSERT_TRUE(Remembered(*verifier, program, CodeSignStatus::Valid)) << program;
    }
    // The newest is asked first, because checking the front program again may keep a verdict and
    // push out another.
    EXPECT_EQ(CheckAndSeeReads(*verifier, programs.back()), std::pair(CodeSignStatus::Valid, false));
    EXPECT_EQ(CheckAndSeeReads(*verifier, programs.front()), std::pair(CodeSignStatus::Valid, true))
        << "the oldest verdict made room";
}

TEST(CachedCodeVerifierBuiltin, IsTheBuildsAnchorAndRequirementMadeOnce) {
    const CachedCodeVerifier* builtin = CachedCodeVerifier::builtin();
    ASSERT_NE(builtin, nullptr);
    // The same pointer comes back from a second call, and the caller does not own it.
    EXPECT_EQ(CachedCodeVerifier::builtin(), builtin);
    zv::testing::TempFolder folder;
    const auto program = folder / "program";
    WriteFile(program, ProgramBytes());
    // The unsigned answer comes first on purpose: the program's bytes stay the same afterwards, so
    // the verdict has to follow the signature file's appearance.
    EXPECT_EQ(builtin->check(program), CodeSignStatus::Unsigned);
    // The shared instance trusts the build's anchor, so the build's signer is needed here and not
    // a made-up authority.
    ASSERT_TRUE(TestSigner::buildSigner().sign(program));
    EXPECT_EQ(builtin->check(program), CodeSignStatus::Valid);
}

}  // namespace
}  // namespace platform::codesign
