// Lookups by name in a prepared status file and in the hostile texts around it.
#include "platform/procfs/KeyValueText.h"

#include <gtest/gtest.h>

#include "platform/procfs/KernelFile.h"

namespace platform::procfs {
namespace {

// A failed read is recorded as a test failure but doesn't stop the test. The caller then gets an
// empty text, so its lookups fail as well and the first message, the one with the system's reason,
// is the one to read.
std::string FixtureStatus() {
    std::error_code ec;
    auto text = readKernelFile(processFilePath(ZV_FIXTURES "/proc", 4242, "status"), ec);
    EXPECT_TRUE(text) << ec.message();
    return text.value_or("");
}

TEST(KeyValueText, ReadsAStatusFileByName) {
    const std::string text = FixtureStatus();
    const KeyValueText status(text);
    EXPECT_EQ(status.value("Name"), "web (odd) x") << "blanks and parentheses stay in the value";
    EXPECT_EQ(status.value("State"), "S (sleeping)");
    EXPECT_EQ(status.number("PPid"), 17u);
    // The second argument picks a word of the value, counted from 0. Index 1 of "Uid" is the
    // effective id, which differs from the real one at index 0 here, so mixing up the two columns
    // shows. With four ids, 3 is the last valid index.
    EXPECT_EQ(status.number("Uid", 0), 1000u);
    EXPECT_EQ(status.number("Uid", 1), 0u);
    EXPECT_EQ(status.number("Gid", 3), 80u);
    EXPECT_EQ(status.number("Uid", 4), std::nullopt) << "four ids, no fifth";
    // A kB unit multiplies the count by 1024, so 1816 kB must come back as 1859584 bytes.
    EXPECT_EQ(status.bytes("VmRSS"), 1816u * 1024);
    EXPECT_EQ(status.bytes("VmSwap"), 0u);
    EXPECT_EQ(status.bytes("Threads"), 3u) << "no unit: a plain count";
    EXPECT_EQ(status.value("Groups"), "") << "present, empty";
    EXPECT_EQ(status.number("Groups"), std::nullopt);
    EXPECT_EQ(status.number("SigQ"), std::nullopt) << "29/96347 is no number";
    EXPECT_EQ(status.number("CapEff"), std::nullopt) << "hexadecimal is no decimal";
    EXPECT_EQ(status.value("VmStk"), std::nullopt) << "missing";
    EXPECT_EQ(status.value("Vm"), std::nullopt) << "a part of a name is no name";
    EXPECT_EQ(status.value("Pid"), "4242") << "not the Tgid, NSpid or PPid lines";
}

// Both lookups run on the same text because they differ in strictness: number() takes one word and
// ignores what follows it, while bytes() judges the whole value. "2048 MB" therefore has the
// number 2048 but no byte count.
TEST(KeyValueText, HostileLines) {
    struct Case {
        const char* text;
        const char* name;
        std::optional<std::uint64_t> number;
        std::optional<std::uint64_t> bytes;
    };
    // The large counts sit right at the limits. 18446744073709551615 is 2^64 - 1 and still fits,
    // and one more does not. 18014398509481984 is 2^54, a fine number, but as kB it comes to 2^54
    // * 2^10 = 2^64 bytes, one past the largest value, so only bytes() is absent.
    const Case cases[] = {
        {"VmRSS:\t    2048 kB\n", "VmRSS", 2048, 2048u * 1024},
        {"VmRSS:\t    2048 MB\n", "VmRSS", 2048, std::nullopt},        // a unit not known
        {"VmRSS:\t    2048 kB extra\n", "VmRSS", 2048, std::nullopt},  // more than a count and its unit
        {"VmRSS:\n", "VmRSS", std::nullopt, std::nullopt},             // cut after the name
        {"VmRSS", "VmRSS", std::nullopt, std::nullopt},                // cut before the colon
        {"VmRSS:\t-3 kB\n", "VmRSS", std::nullopt, std::nullopt},
        {"VmRSS:\t+3 kB\n", "VmRSS", std::nullopt, std::nullopt},
        {"VmRSS:\t12a kB\n", "VmRSS", std::nullopt, std::nullopt},
        {"VmRSS:\t18446744073709551615\n", "VmRSS", 18446744073709551615u, 18446744073709551615u},
        {"VmRSS:\t18446744073709551616\n", "VmRSS", std::nullopt, std::nullopt},
        {"VmRSS:\t18014398509481984 kB\n", "VmRSS", 18014398509481984u, std::nullopt},  // bytes overflow
        {"VmRSS:\t  1 kB\nVmRSS:\t 2 kB\n", "VmRSS", 1, 1024},                          // the first line counts
        {"X VmRSS: 9\nVmRSS: 7\n", "VmRSS", 7, 7},                                      // only at a line's start
        {"Active(file):  5 kB\nActive:   7 kB\n", "Active", 7, 7u * 1024},
        {"model name\t: Acme Turbo\n", "model name", std::nullopt, std::nullopt},
        {"\n\n: 5\nVmRSS: 3\n", "VmRSS", 3, 3},  // empty lines, an empty name
        {"VmRSS: 3", "VmRSS", 3, 3},             // no line end at the end
    };
    for (const Case& c : cases) {
        const KeyValueText text(c.text);
        EXPECT_EQ(text.number(c.name), c.number) << c.text;
        EXPECT_EQ(text.bytes(c.name), c.bytes) << c.text;
    }
    // Blanks between the name and its colon belong to neither, and blanks at the end of the value
    // are cut. Blanks inside the name and the value stay.
    EXPECT_EQ(KeyValueText("model name\t: Acme Turbo 9000 @ 3.00GHz \n").value("model name"),
              "Acme Turbo 9000 @ 3.00GHz");
}

// With blanks as the separator the name ends at the first blank or at the line's end. "pgfault"
// must not match "pgfault_extra", "pg" matches nothing, and "btime" alone on its line is present
// with an empty value.
TEST(KeyValueText, BlankSeparatedFilesKnowNamesWithoutColons) {
    const std::string_view vmstat = "pgfault 123\npgfault_extra 9\npgpgin\t 7 \nbtime\ncpu  1 2 3\n";
    const KeyValueText text(vmstat, KeyValueText::Separator::kBlank);
    EXPECT_EQ(text.number("pgfault"), 123u);
    EXPECT_EQ(text.number("pgpgin"), 7u);
    EXPECT_EQ(text.value("btime"), "");
    // A run of blanks separates like a single one: in "cpu  1 2 3" the words after the name have
    // the indexes 0 to 2, so index 3 is absent.
    EXPECT_EQ(text.number("cpu", 2), 3u);
    EXPECT_EQ(text.number("cpu", 3), std::nullopt);
    EXPECT_EQ(text.value("pg"), std::nullopt);
}

TEST(KeyValueText, AVeryLongValueIsReadWhole) {
    const std::string groups(200000, '7');
    const std::string text = "Name:\tx\nGroups:\t" + groups + " 1\nPid:\t5\n";
    const KeyValueText status(text);
    // The two extra characters are the blank and the "1" behind the digits, which shows that
    // nothing was cut. The overflow of the first word spoils neither the second word nor the line
    // after it.
    EXPECT_EQ(status.value("Groups")->size(), groups.size() + 2);
    EXPECT_EQ(status.number("Groups"), std::nullopt) << "too large for a number";
    EXPECT_EQ(status.number("Groups", 1), 1u);
    EXPECT_EQ(status.number("Pid"), 5u);
}

TEST(KeyValueText, WordsAndLinePrefixes) {
    // Blanks and tabs at either end make no empty words: this text has only the words 0 and 1, and
    // an empty text has not even word 0.
    EXPECT_EQ(KeyValueText::wordOf(" \ta  b\t", 1), "b");
    EXPECT_EQ(KeyValueText::wordOf(" \ta  b\t", 2), std::nullopt);
    EXPECT_EQ(KeyValueText::wordOf("", 0), std::nullopt);
    EXPECT_EQ(KeyValueText::numberOf("007"), 7u);
    EXPECT_EQ(KeyValueText::numberOf(""), std::nullopt);
    // The prefix carries its own blank, so the rest is "2" without a leading blank or the line
    // end. It counts only at the start of a line, which is why "a btime 2" gives nothing.
    EXPECT_EQ(restOfLineAfter("a 1\nbtime 2\n", "btime "), "2");
    EXPECT_EQ(restOfLineAfter("a btime 2\n", "btime "), std::nullopt);
}

}  // namespace
}  // namespace platform::procfs
