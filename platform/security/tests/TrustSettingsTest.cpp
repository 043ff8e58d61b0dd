/*
 * Pins down where trust settings come from: the built-in system default, a key = value file, a
 * file named by the environment, or a value set for the process. Loading gives either settings or
 * an error text, so the tests check which alternative is held before they read it. The environment
 * and the current settings outlive a single test, and the tests that change them save the old
 * value first and put it back at the end.
 */
#include "platform/security/TrustSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <variant>

#include "testing/TempFolder.h"

namespace platform::security {
namespace {

TEST(TrustSettingsTest, SystemStoreIsTheDefault) {
    const auto settings = TrustSettings::system();
    EXPECT_EQ(settings.anchorFolder, "/etc/ssl/certs");
    EXPECT_TRUE(settings.anchorFile.empty());
    EXPECT_TRUE(settings.crlFolder.empty());
}

// The relative ca.pem becomes a path inside the folder of trust.conf, while the absolute
// /etc/anchors stays as written. Comments, blank lines and missing spaces around the equals sign
// make no difference.
TEST(TrustSettingsTest, LoadsKeysWithPathsRelativeToTheFile) {
    zv::testing::TempFolder folder;
    const auto file = folder.Write("trust.conf",
                                   "# comment\n"
                                   "anchor-file = ca.pem\n"
                                   "\n"
                                   "anchor-folder = /etc/anchors   # trailing comment\n"
                                   "crl-folder=crl\n");
    auto loaded = TrustSettings::load(file);
    ASSERT_TRUE(std::holds_alternative<TrustSettings>(loaded)) << std::get<std::string>(loaded);
    const auto& settings = std::get<TrustSettings>(loaded);
    EXPECT_EQ(settings.anchorFile, folder / "ca.pem");
    EXPECT_EQ(settings.anchorFolder, "/etc/anchors");
    EXPECT_EQ(settings.crlFolder, folder / "crl");
}

TEST(TrustSettingsTest, RefusesWhatItDoesNotUnderstand) {
    zv::testing::TempFolder folder;
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"anchor-file\n", ":1: expected key = value"},
        {"\nanchor-file =\n", ":2: empty value for anchor-file"},
        {"trust-everything = yes\n", ":1: unknown key trust-everything"},
    };
    for (const auto& item : cases) {
        const auto file = folder.Write("trust.conf", item.text);
        auto loaded = TrustSettings::load(file);
        ASSERT_TRUE(std::holds_alternative<std::string>(loaded)) << item.text;
        // A substring search leaves open what the message says before the line number.
        EXPECT_NE(std::get<std::string>(loaded).find(item.error), std::string::npos) << std::get<std::string>(loaded);
    }
    EXPECT_TRUE(std::holds_alternative<std::string>(TrustSettings::load(folder / "missing.conf")));
}

TEST(TrustSettingsTest, EnvironmentNamesTheFile) {
    zv::testing::TempFolder folder;
    const auto file = folder.Write("trust.conf", "anchor-file = ca.pem\n");
    const auto broken = folder.Write("broken.conf", "anchor-file\n");
    const char* before = std::getenv(TrustSettings::kEnvironmentVariable);
    // Copied because the setenv calls below may invalidate the pointer getenv returned.
    const std::string saved = before != nullptr ? before : "";

    setenv(TrustSettings::kEnvironmentVariable, file.c_str(), 1);
    EXPECT_EQ(TrustSettings::fromEnvironment().anchorFile, folder / "ca.pem");
    // A named file that cannot be read trusts nothing rather than the whole system store.
    setenv(TrustSettings::kEnvironmentVariable, broken.c_str(), 1);
    EXPECT_EQ(TrustSettings::fromEnvironment(), TrustSettings{});
    setenv(TrustSettings::kEnvironmentVariable, (folder / "missing.conf").c_str(), 1);
    EXPECT_EQ(TrustSettings::fromEnvironment(), TrustSettings{});
    unsetenv(TrustSettings::kEnvironmentVariable);
    EXPECT_EQ(TrustSettings::fromEnvironment(), TrustSettings::system());

    // A variable that was unset at the start needs no restoring, as the unsetenv above already
    // left it so.
    if (before != nullptr) {
        setenv(TrustSettings::kEnvironmentVariable, saved.c_str(), 1);
    }
}

TEST(TrustSettingsTest, CurrentIsWhatWasSet) {
    const auto before = TrustSettings::current();
    TrustSettings settings;
    settings.anchorFile = "/nowhere/ca.pem";
    TrustSettings::setCurrent(settings);
    EXPECT_EQ(TrustSettings::current(), settings);
    TrustSettings::setCurrent(before);
}

}  // namespace
}  // namespace platform::security
