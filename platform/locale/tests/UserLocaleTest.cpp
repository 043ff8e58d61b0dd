/*
 * Checks the canonical forms on fixed texts, and the lookups that read the environment with
 * variables each test sets itself. Those tests use a fixture that first saves and clears the four
 * locale variables, so the settings of the machine cannot leak in, and restores them afterwards.
 */
#include "platform/locale/UserLocale.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace platform::locale;

// Sets the locale variables for one test and puts the old values back.
class Environment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // The flag keeps an unset variable apart from one set to empty text, so that TearDown
            // can restore either exactly.
            m_saved.emplace_back(value != nullptr, value != nullptr ? value : "");
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < kNames.size(); i++) {
            if (m_saved[i].first) {
                setenv(kNames[i], m_saved[i].second.c_str(), 1);
            } else {
                unsetenv(kNames[i]);
            }
        }
    }

    // SetUp saves in this order and TearDown pairs the two lists by index.
    const std::vector<const char*> kNames = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<bool, std::string>> m_saved;
};

TEST(UserLocaleTest, CanonicalForms) {
    EXPECT_EQ(canonicalLanguageIdentifier("de_CH.UTF-8@euro"), "de-CH");
    EXPECT_EQ(canonicalLanguageIdentifier("EN"), "en");
    EXPECT_EQ(canonicalLocaleIdentifier("pt-br.ISO-8859-1"), "pt_BR");
    EXPECT_EQ(canonicalLanguageIdentifier("C"), "");
    EXPECT_EQ(canonicalLocaleIdentifier("POSIX"), "");
    EXPECT_EQ(canonicalLocaleIdentifier(""), "");
}

TEST_F(Environment, LanguagesComeFromTheListThenTheMessagesLocale) {
    setenv("LANGUAGE", "fr_CA:fr::de", 1);
    setenv("LC_MESSAGES", "fr_CA.UTF-8", 1);
    setenv("LANG", "it_IT.UTF-8", 1);
    // The empty item is skipped, and fr_CA.UTF-8 adds nothing because fr-CA is already listed.
    // LANG is not reached, since LC_MESSAGES is set.
    EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"fr-CA", "fr", "de"}));
    EXPECT_EQ(currentLocaleIdentifier(), "fr_CA");

    // LC_ALL outranks the LC_MESSAGES value still set above.
    setenv("LC_ALL", "es_ES.UTF-8", 1);
    EXPECT_EQ(currentLocaleIdentifier(), "es_ES");
}

TEST_F(Environment, NothingSetMeansNoLanguageAndNoLocalizedText) {
    EXPECT_TRUE(preferredLanguages().empty());
    EXPECT_EQ(currentLocaleIdentifier(), "");
    EXPECT_EQ(localizedErrorText(ENOENT), "");
    setenv("LANG", "C.UTF-8", 1);
    EXPECT_TRUE(preferredLanguages().empty());
    // The C locale's text is the English one itself.
    EXPECT_EQ(localizedErrorText(ENOENT), "");
}

}  // namespace
