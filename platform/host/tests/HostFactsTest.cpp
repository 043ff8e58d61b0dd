// Host facts from prepared /proc and /sys trees, and from the machine itself.
#include "platform/host/ExecutablePath.h"
#include "platform/host/HostFacts.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/TempFolder.h"

namespace platform::host {
namespace {

namespace fs = std::filesystem;

// Gives each test its own empty tree with proc and sys below it; a source that a test does not
// write is absent for the readers.
class FakeRoots : public ::testing::Test {
protected:
    void Write(const fs::path& relative, const std::string& text) { root.Write(relative, text); }

    // The object holds only the two root paths and reads files when asked, so files may be written
    // before or after it is made.
    HostFacts Facts() const { return HostFacts(root / "proc", root / "sys"); }

    zv::testing::TempFolder root;
};

TEST_F(FakeRoots, ReadsBrandFrequencyModelAndAvailableMemory) {
    // Two processors with different names show that the first block's "model name" wins. The tabs
    // before the colons must not end up in the key.
    Write("proc/cpuinfo",
          "processor\t: 0\nvendor_id\t: Acme\nmodel name\t: Acme Turbo 9000 @ 3.00GHz\n\n"
          "processor\t: 1\nmodel name\t: Second\n");
    // Active stands beside Inactive to catch a lookup that matches part of a key. The expected sum
    // is 200 + 300 = 500 kB, or 512000 bytes.
    Write("proc/meminfo",
          "MemTotal:  1000 kB\nMemFree:     200 kB\nActive:  10 kB\n"
          "Inactive:    300 kB\n");
    Write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3500000\n");
    Write("sys/class/dmi/id/product_name", "Example Machine 7\n");

    const HostFacts facts = Facts();
    EXPECT_EQ(facts.cpuBrandString(), "Acme Turbo 9000 @ 3.00GHz");
    EXPECT_EQ(facts.cpuMaxFrequencyHz(), 3500000000ULL);
    EXPECT_EQ(facts.hardwareModel(), "Example Machine 7");
    EXPECT_EQ(facts.availableMemoryBytes(), 500ULL * 1024);
}

TEST_F(FakeRoots, MissingSourcesGiveNothingAndTheModelFallsBackToTheMachineName) {
    // The record exists but lacks both MemFree and Inactive, so this covers missing keys rather
    // than a missing file.
    Write("proc/meminfo", "MemTotal: 1000 kB\n");
    const HostFacts facts = Facts();
    EXPECT_EQ(facts.cpuBrandString(), std::nullopt);
    EXPECT_EQ(facts.cpuMaxFrequencyHz(), std::nullopt);
    EXPECT_EQ(facts.availableMemoryBytes(), std::nullopt);
    EXPECT_EQ(facts.hardwareModel(), facts.hardwareMachine());
}

TEST(HostFactsSystem, AnswersFromThisMachine) {
    const HostFacts& facts = HostFacts::system();
    EXPECT_GE(facts.activeCpuCount().value_or(0), 1);
    EXPECT_GT(facts.memorySizeBytes().value_or(0), 0u);
    EXPECT_FALSE(facts.hardwareMachine().value_or("").empty());
    EXPECT_FALSE(facts.processIsTranslated());
    std::error_code ec;
    // An unknown name is an ordinary empty answer: the interface list was read, so ec must stay
    // clear.
    EXPECT_EQ(HostFacts::linkLevelAddress("no-such-interface", ec), std::nullopt);
    EXPECT_FALSE(ec);
}

TEST(ExecutablePath, NamesThisTestProgram) {
    std::error_code ec;
    const std::string path = executablePath(ec);
    ASSERT_FALSE(ec) << ec.message();
    // Ties the test to the name of the built binary; renaming the test target means changing this
    // text too.
    EXPECT_EQ(fs::path(path).filename(), "platform_host_tests");
    EXPECT_TRUE(fs::path(path).is_absolute());
}

}  // namespace
}  // namespace platform::host
