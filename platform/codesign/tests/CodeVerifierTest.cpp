/*
 * Signs a throwaway program file with test certificates and checks which CodeSignStatus the
 * verifier answers. Each test changes one thing at a time (the program's bytes, the signature
 * file, the signer's name, its anchor or its purpose), so the status shows which check refused it.
 * The signature lies in a file of its own next to the program, so either can be rewritten while
 * the other stays. BuildSigningTest repeats the idea with the build's own anchor, requirement and
 * signer.
 */
#include "platform/codesign/BuildSettings.h"
#include "platform/codesign/CodeVerifier.h"
#include "platform/codesign/testing/TestSigning.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/Files.h"
#include "testing/TempFolder.h"

namespace platform::codesign {
namespace {

using testing::TestAuthority;
using testing::TestSigner;

constexpr const char* kRequirement =
    R"(anchor apple generic and certificate leaf[subject.CN] = "*Tessarow*" and anchor trusted)";

using zv::testing::ReadFile;
using zv::testing::WriteFile;

class CodeVerifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_program = m_dir / "program";
        // The verifier gets plain bytes, not a real executable. The pattern runs 3, 10, 17 and so
        // on, and since 7 is odd it passes through all 256 byte values, zero included, before it
        // repeats.
        std::string bytes(4096, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(i * 7 + 3);
        }
        WriteFile(m_program, bytes);
    }

    // The anchor is a parameter so that one signature can be judged under different authorities.
    // Each call builds a new verifier and reads the files again, so a test may rewrite them
    // between calls.
    CodeSignStatus Check(const TestAuthority& anchorAuthority) const {
        auto anchor = TrustAnchor::fromPem(anchorAuthority.anchorPem());
        EXPECT_TRUE(anchor);
        return CodeVerifier(std::move(*anchor)).check(m_program, *CodeRequirement::parse(kRequirement));
    }

    // Must stay declared before m_signer, whose initializer issues from it.
    TestAuthority m_authority = TestAuthority::create("Tessarow Test Root");
    TestSigner m_signer = m_authority.issueSigner("Developer ID Application: Tessarow (TEST1)");
    zv::testing::TempFolder m_dir;
    std::filesystem::path m_program;
};

TEST_F(CodeVerifierTest, AcceptsTheExactSignedBytes) {
    ASSERT_TRUE(m_signer.sign(m_program));
    EXPECT_EQ(Check(m_authority), CodeSignStatus::Valid);
}

TEST_F(CodeVerifierTest, RefusesAnUnsignedProgram) {
    EXPECT_EQ(Check(m_authority), CodeSignStatus::Unsigned);
}

TEST_F(CodeVerifierTest, RefusesAProgramChangedAfterSigning) {
    ASSERT_TRUE(m_signer.sign(m_program));
    const auto original = ReadFile(m_program);

    auto oneByte = original;
    // Flips one bit and keeps the size: byte 1000 is 91 in the pattern and becomes 90.
    oneByte[1000] = static_cast<char>(oneByte[1000] ^ 0x01);
    WriteFile(m_program, oneByte);
    EXPECT_EQ(Check(m_authority), CodeSignStatus::SignatureMismatch);

    // One byte more and one byte less must fail too, so the signature covers the length as well as
    // the content.
    WriteFile(m_program, original + '\0');
    EXPECT_EQ(Check(m_authority), CodeSignStatus::SignatureMismatch);

    WriteFile(m_program, original.substr(0, original.size() - 1));
    EXPECT_EQ(Check(m_authority), CodeSignStatus::SignatureMismatch);

    // Restoring the bytes makes the untouched signature valid again, which shows that the refusals
    // above came from the program alone.
    WriteFile(m_program, original);
    EXPECT_EQ(Check(m_authority), CodeSignStatus::Valid);
}

TEST_F(CodeVerifierTest, RefusesASignerWhoseCommonNameLacksTheCompany) {
    // The signer comes from the trusted authority, so the name is all that is wrong, and the
    // status differs from that of an untrusted signer.
    ASSERT_TRUE(m_authority.issueSigner("Developer ID Application: Someone Else (X)").sign(m_program));
    EXPECT_EQ(Check(m_authority), CodeSignStatus::RequirementNotMet);
}

TEST_F(CodeVerifierTest, RefusesASignerUnderAnotherAnchor) {
    // Same common names, another key: only the anchor tells them apart.
    auto other = TestAuthority::create("Tessarow Test Root");
    ASSERT_TRUE(other.issueSigner("Developer ID Application: Tessarow (TEST1)").sign(m_program));
    EXPECT_EQ(Check(m_authority), CodeSignStatus::UntrustedSigner);
    // The same files pass under the other anchor, so the refusal above was not due to a bad
    // signature.
    EXPECT_EQ(Check(other), CodeSignStatus::Valid);
}

TEST_F(CodeVerifierTest, RefusesACertificateNotMeantForCodeSigning) {
    // "Tessarow Mail" fits the name pattern, which leaves the certificate's purpose as the only
    // ground for refusal.
    ASSERT_TRUE(m_authority.issueSigner("Tessarow Mail", /*forCodeSigning=*/false).sign(m_program));
    EXPECT_EQ(Check(m_authority), CodeSignStatus::UntrustedSigner);
}

TEST_F(CodeVerifierTest, RefusesMalformedSignatureFiles) {
    ASSERT_TRUE(m_signer.sign(m_program));
    const auto signaturePath = CodeVerifier::signaturePath(m_program);
    const auto valid = ReadFile(signaturePath);
    // An empty signature file counts as malformed, whereas a missing one means Unsigned. A whole
    // signature with one byte after it is refused as well, so the file must hold nothing but the
    // signature. The last case is one byte over the size limit.
    const std::string cases[] = {
        "",
        "not a signature at all",
        valid.substr(0, valid.size() / 2),
        valid + '\0',
        std::string(CodeVerifier::kMaxSignatureSize + 1, '\x30'),
    };
    for (const auto& bytes : cases) {
        WriteFile(signaturePath, bytes);
        EXPECT_EQ(Check(m_authority), CodeSignStatus::MalformedSignature)
            << "signature of " << bytes.size() << " bytes";
    }
}

TEST_F(CodeVerifierTest, RefusesWhatIsNotAReadableFile) {
    const auto missing = m_dir / "missing";
    const auto requirement = CodeRequirement::parse(kRequirement);
    CodeVerifier verifier(std::move(*TrustAnchor::fromPem(m_authority.anchorPem())));
    EXPECT_EQ(verifier.check(missing, *requirement), CodeSignStatus::ProgramUnreadable);
    // A directory exists but has no bytes to check, so it gets the same answer as a missing file.
    EXPECT_EQ(verifier.check(m_dir.path(), *requirement), CodeSignStatus::ProgramUnreadable);
}

TEST(TrustAnchor, RefusesTextWithoutACertificate) {
    EXPECT_FALSE(TrustAnchor::fromPem(""));
    // The BEGIN and END markers alone are not enough: what lies between them must be a
    // certificate.
    EXPECT_FALSE(TrustAnchor::fromPem("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
}

class BuildSigningTest : public CodeVerifierTest {
protected:
    CodeSignStatus CheckWithBuildSettings() const {
        auto requirement = CodeRequirement::parse(builtinRequirementText());
        EXPECT_TRUE(requirement) << builtinRequirementText();
        return CodeVerifier(std::move(*TrustAnchor::builtin())).check(m_program, *requirement);
    }
};

TEST_F(BuildSigningTest, TheBuildSignerMeetsTheBuiltinRequirement) {
    ASSERT_TRUE(TrustAnchor::builtin());
    // Ties two build settings together: if the requirement did not contain the signer's name, the
    // build could refuse its own signatures.
    EXPECT_NE(builtinRequirementText().find(builtinSignerName()), std::string_view::npos);
    ASSERT_TRUE(TestSigner::buildSigner().sign(m_program));
    EXPECT_EQ(CheckWithBuildSettings(), CodeSignStatus::Valid);
}

TEST_F(BuildSigningTest, TheBuiltinRequirementRefusesOtherSigners) {
    // The fixture's authority is not the built-in anchor, so its signer fails on trust although
    // its name is well formed.
    ASSERT_TRUE(m_signer.sign(m_program));
    EXPECT_EQ(CheckWithBuildSettings(), CodeSignStatus::UntrustedSigner);

    const auto development = TestAuthority::buildDevelopment();
    // Without the development authority no further signers can be issued under the built-in
    // anchor, so the rest is skipped; the check above has run by then.
    if (!development) {
        GTEST_SKIP() << "the build was given its own anchor";
    }
    ASSERT_TRUE(development->issueSigner("Developer ID Application: Someone Else").sign(m_program));
    EXPECT_EQ(CheckWithBuildSettings(), CodeSignStatus::RequirementNotMet);
    // Same authority as before, now with the expected name: only the name decides between
    // RequirementNotMet and Valid.
    ASSERT_TRUE(development->issueSigner(std::string("Developer ID Application: ") + std::string(builtinSignerName()))
                    .sign(m_program));
    EXPECT_EQ(CheckWithBuildSettings(), CodeSignStatus::Valid);
}

TEST_F(BuildSigningTest, AProgramSignedByTheBuildIsValidUntilChanged) {
    const std::filesystem::path sample = ZV_SIGNED_SAMPLE;
    // SetUp has already written m_program, so this copy must overwrite. The signature's copy needs
    // no such option, as nothing has been signed in this folder yet.
    std::filesystem::copy_file(sample, m_program, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(CodeVerifier::signaturePath(sample), CodeVerifier::signaturePath(m_program));
    EXPECT_EQ(CheckWithBuildSettings(), CodeSignStatus::Valid);

    auto bytes = ReadFile(m_program);
    bytes.back() = static_cast<char>(bytes.back() ^ 0x80);
    WriteFile(m_program, bytes);
    EXPECT_EQ(CheckWithBuildSettings(), CodeSignStatus::SignatureMismatch);
}

}  // namespace
}  // namespace platform::codesign
