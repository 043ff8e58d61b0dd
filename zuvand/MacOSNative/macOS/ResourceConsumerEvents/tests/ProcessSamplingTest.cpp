#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ProcessInfo.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ProcessResourceUsage.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

class ProcessSampling : public ::testing::Test {
protected:
    std::vector<std::string> Lines() const { return log.leveled(); }

    // A process of the fixture tree: parent, effective user, ticks, resident kB, storage bytes.
    void WriteProcess(int pid, int ppid, unsigned uid, unsigned ticks, unsigned rssKb, const char* exe) {
        const std::string folder = std::to_string(pid) + "/";
        root.Write(folder + "stat", std::to_string(pid) + " (p) S " + std::to_string(ppid) + " 1 1 0 -1 0 0 0 0 0 " +
                                        std::to_string(ticks) + " 0 0 0 20 0 1 0 9\n");
        root.Write(folder + "status", "Name:\tp\nPPid:\t" + std::to_string(ppid) + "\nUid:\t" + std::to_string(uid) +
                                          "\t" + std::to_string(uid) + "\t0\t0\nVmRSS:\t" + std::to_string(rssKb) +
                                          " kB\n");
        root.Write(folder + "io", "read_bytes: 100\nwrite_bytes: 200\n");
        if (exe) {
            std::filesystem::create_symlink(exe, root / (folder + "exe"));
        }
    }

    testing::LogCapture log;
    zv::testing::TempFolder root;
};

TEST_F(ProcessSampling, aFixtureProcessGivesItsIdentityAndUsage) {
    WriteProcess(300, 1, 0, 1000, 512, "/Applications/Example.app/Contents/MacOS/Example");
    platform::procstat::ProcessSampleReader reader(root.path());

    const auto info = ProcessInfo::initWith(300, reader);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pid, 300);
    EXPECT_EQ(info->ppid, 1);
    EXPECT_EQ(info->uid, 0u);
    EXPECT_EQ(info->userName, ::getpwuid(0)->pw_name);
    EXPECT_EQ(info->path, "/Applications/Example.app/Contents/MacOS/Example");
    EXPECT_EQ(info->name, "Example");
    EXPECT_EQ(info->processName, "") << "a process with no application object";

    const auto usage = ProcessResourceUsage::initWith(300, reader);
    ASSERT_TRUE(usage);
    const auto processors = platform::procstat::ProcessSampleReader::activeProcessorCount();
    EXPECT_EQ(usage->cpuTime, 1000 * platform::procstat::ProcessSampleReader::nanosecondsPerTick() / processors);
    EXPECT_EQ(usage->memoryUsedBytes, 512u * 1024);
    EXPECT_EQ(usage->diskReadBytes, 100u);
    EXPECT_EQ(usage->diskWriteBytes, 200u);
    EXPECT_EQ(usage->gpuPercent, 0.0f);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(ProcessSampling, unreadableProcessesYieldNothingWithTheirLines) {
    WriteProcess(400, 1, 0, 1, 1, nullptr);
    WriteProcess(401, 1, 4000000000u, 1, 1, "/usr/bin/ghost");
    const std::string longPath = "/" + std::string(1100, 'a');
    WriteProcess(402, 1, 0, 1, 1, longPath.c_str());
    platform::procstat::ProcessSampleReader reader(root.path());

    EXPECT_FALSE(ProcessInfo::initWith(400, reader));
    EXPECT_FALSE(ProcessInfo::initWith(401, reader));
    EXPECT_FALSE(ProcessInfo::initWith(402, reader)) << "a path of 1024 bytes or more";
    EXPECT_FALSE(ProcessInfo::initWith(499, reader));
    const auto logged = Lines();
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[0], "4 Unable to get path for 400.");
    EXPECT_EQ(logged[1].rfind("4 Unable to get pwinfo for 401. errno: ", 0), 0u) << logged[1];
    EXPECT_EQ(logged[2], "4 Unable to get path for 402.");
    EXPECT_EQ(logged[3], "4 Unable to get shortbsdinfo for pid 499. status: 0");
}

TEST(UserNameCacheTest, namesComeFromThePasswordDatabaseOncePerId) {
    UserNameCache names;
    const passwd* root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(names.nameOf(0), std::string(root->pw_name));
    EXPECT_EQ(names.nameOf(0), std::string(root->pw_name));
    // An id the database does not know stays unknown, remembered as such until cleared.
    constexpr std::uint32_t unknown = 3999999999u;
    ASSERT_EQ(::getpwuid(unknown), nullptr);
    EXPECT_EQ(names.nameOf(unknown), std::nullopt);
    names.clear();
    EXPECT_EQ(names.nameOf(unknown), std::nullopt);
}

TEST_F(ProcessSampling, kernelThreadsAreLeftOutSilently) {
    WriteProcess(2, 0, 0, 1, 0, nullptr);
    WriteProcess(17, 2, 0, 1, 0, nullptr);
    platform::procstat::ProcessSampleReader reader(root.path());
    EXPECT_FALSE(ProcessInfo::initWith(2, reader));
    EXPECT_FALSE(ProcessInfo::initWith(17, reader));
    EXPECT_TRUE(Lines().empty());
}

TEST_F(ProcessSampling, aMissingUsageIsLoggedOnlyForRoot) {
    platform::procstat::ProcessSampleReader reader(root.path());
    EXPECT_FALSE(ProcessResourceUsage::initWith(77, reader));
    const auto logged = Lines();
    if (::geteuid() == 0) {
        EXPECT_EQ(logged, std::vector<std::string>{"4 Could not get resource usage for pid: 77"});
    } else {
        EXPECT_TRUE(logged.empty());
    }
}

TEST_F(ProcessSampling, aBusyChildsProcessorTimeGrows) {
    auto child = zv::testing::ChildProcess::Fork([] {
        volatile std::uint64_t spin = 0;
        for (;;) {
            spin = spin + 1;
        }
    });
    ASSERT_TRUE(child);
    platform::procstat::ProcessSampleReader reader;
    const auto first = ProcessResourceUsage::initWith(child->pid(), reader);
    ASSERT_TRUE(first);
    EXPECT_TRUE(zv::testing::Eventually([&] {
        const auto later = ProcessResourceUsage::initWith(child->pid(), reader);
        return later && later->cpuTime > first->cpuTime;
    }));
    const auto info = ProcessInfo::initWith(child->pid(), reader);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ppid, ::getpid());
    EXPECT_FALSE(info->path.empty());
}

}  // namespace
}  // namespace macosnative
