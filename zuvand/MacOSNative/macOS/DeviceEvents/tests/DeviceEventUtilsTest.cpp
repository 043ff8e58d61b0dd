/*
 * Checks the boot and shutdown times that DeviceEventUtils reads from a wtmp log the test writes
 * itself. Append adds one record at a time, and the reader, opened on the same path, answers
 * through an out parameter and a bool. The fixture only names the log: the file appears with the
 * first Append, so a test that appends nothing has no log at all.
 */
#include "MacOSNative/macOS/DeviceEvents/DeviceEventUtils.h"

#include <gtest/gtest.h>
#include <utmpx.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

// The entry starts zeroed, so fields not set here stay 0.
void Append(const std::filesystem::path& file, short type, const char* user, time_t seconds, suseconds_t micros = 0) {
    utmpx entry{};
    entry.ut_type = type;
    std::strncpy(entry.ut_user, user, sizeof entry.ut_user);
    std::strncpy(entry.ut_line, "~", sizeof entry.ut_line);
    entry.ut_tv.tv_sec = static_cast<int32_t>(seconds);
    entry.ut_tv.tv_usec = static_cast<int32_t>(micros);
    // updwtmpx appends to a log that exists and does not create one, so an empty file is made
    // first.
    if (!std::filesystem::exists(file)) {
        std::ofstream{file};
    }
    updwtmpx(file.c_str(), &entry);
}

class DeviceEventUtilsTest : public ::testing::Test {
protected:
    zv::testing::TempFolder folder;
    std::filesystem::path wtmp = folder / "wtmp";
};

TEST_F(DeviceEventUtilsTest, AnswersTheNewestBootAndShutdownInMilliseconds) {
    Append(wtmp, BOOT_TIME, "reboot", 1'600'000'000);
    // Microseconds are cut, not rounded: 250'999 gives 250 ms here, and 999'999 below gives 999.
    Append(wtmp, RUN_LVL, "shutdown", 1'650'000'000, 250'999);
    Append(wtmp, BOOT_TIME, "reboot", 1'700'000'000, 999'999);
    // A later record of another type must not hide the boot before it.
    Append(wtmp, USER_PROCESS, "alice", 1'700'000'100);

    DeviceEventUtils utils(wtmp);
    std::uint64_t boot = 1;
    std::uint64_t shutdown = 1;
    EXPECT_TRUE(utils.getBootTime(&boot));
    EXPECT_EQ(boot, 1'700'000'000'999u);
    EXPECT_TRUE(utils.getShutdownTime(&shutdown));
    EXPECT_EQ(shutdown, 1'650'000'000'250u);
}

TEST_F(DeviceEventUtilsTest, NothingFoundAnswersFalseWithZero) {
    struct Case {
        const char* name;
        bool writeLog;
        bool epochBoot;
    };
    for (const Case& c :
         {Case{"no log", false, false}, Case{"no such record", true, false}, Case{"boot at the epoch", true, true}}) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so the log of the case before has to go first.
        std::filesystem::remove(wtmp);
        if (c.writeLog) {
            Append(wtmp, USER_PROCESS, "alice", 1'700'000'000);
        }
        if (c.epochBoot) {
            // A boot at second 0 gives 0 ms, the same value as no boot found, so it is answered
            // with false.
            Append(wtmp, BOOT_TIME, "reboot", 0);
        }
        DeviceEventUtils utils(wtmp);
        // Starting from 7 shows that a failed call writes the 0 itself.
        std::uint64_t shutdown = 7;
        EXPECT_FALSE(utils.getShutdownTime(&shutdown));
        EXPECT_EQ(shutdown, 0u);
        std::uint64_t boot = 7;
        EXPECT_FALSE(utils.getBootTime(&boot));
        EXPECT_EQ(boot, 0u);
    }
}

TEST_F(DeviceEventUtilsTest, IsRegisteredWithItsLog) {
    Append(wtmp, BOOT_TIME, "reboot", 1'700'000'000);
    ClassRegistry registry;
    registerDeviceEventsClasses(registry);
    ClassArguments arguments;
    arguments.texts["wtmp"] = wtmp.string();
    auto utils = std::dynamic_pointer_cast<DeviceEventUtils>(registry.create("DeviceEventUtils", arguments));
    ASSERT_TRUE(utils);
    std::uint64_t boot = 0;
    EXPECT_TRUE(utils->getBootTime(&boot));
    EXPECT_EQ(boot, 1'700'000'000'000u);
}

}  // namespace
}  // namespace macosnative
