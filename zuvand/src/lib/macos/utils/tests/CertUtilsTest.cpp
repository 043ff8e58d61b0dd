/*
 * Checks CertUtils against a real program file that the tests sign, alter or leave as copied. The
 * fixture copies a system program into a temporary folder, so signing touches only the copy, and
 * Verify() judges that copy in its current state.
 */
#include "src/lib/macos/utils/CertUtils.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/codesign/testing/TestSigning.h"
#include "testing/TempFolder.h"

namespace telemetry::macos {
namespace {

using platform::codesign::testing::TestAuthority;
using platform::codesign::testing::TestSigner;

class CertUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_program = m_folder.path() / "kv7etlm";
        std::filesystem::copy_file("/bin/true", m_program);
    }
    bool Verify() const { return CertUtils().VerifyCodesign(m_program.string()); }

    zv::testing::TempFolder m_folder;
    std::filesystem::path m_program;
};

TEST_F(CertUtilsTest, AcceptsAProgramSignedByTheBuild) {
    ASSERT_TRUE(TestSigner::buildSigner().sign(m_program));
    EXPECT_TRUE(Verify());
}

TEST_F(CertUtilsTest, RefusesUnsignedChangedAndForeignPrograms) {
    // The steps share one file, so this check must come before the first signing.
    EXPECT_FALSE(Verify()) << "unsigned";

    ASSERT_TRUE(TestSigner::buildSigner().sign(m_program));
    // A single byte appended after signing is enough to make the file differ from what was signed.
    std::ofstream(m_program, std::ios::binary | std::ios::app) << '\0';
    EXPECT_FALSE(Verify()) << "changed after signing";

    // The signer's name has the usual Developer ID form, but its root is created here, so the
    // refusal rests on the anchor and not on the name.
    ASSERT_TRUE(TestAuthority::create("Other Root").issueSigner("Developer ID Application: Tessarow").sign(m_program));
    EXPECT_FALSE(Verify()) << "another anchor";

    EXPECT_FALSE(CertUtils().VerifyCodesign("")) << "no path";
}

TEST(CertUtils, ProgramsHereCarryNoEntitlements) {
    EXPECT_FALSE(CertUtils().Entitlements());
}

}  // namespace
}  // namespace telemetry::macos
