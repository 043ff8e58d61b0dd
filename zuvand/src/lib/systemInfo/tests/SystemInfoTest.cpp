/*
 * Checks the facts SystemInfo reports, its life cycle and its conversion of dates, mostly against
 * a machine made of files in a temporary folder. FixtureMachine writes those files and builds
 * providers that read them; Initialized passes the providers to a SystemInfo, calls Init and hands
 * it to the test. Computer name, memory size, time zone and clock come from the real host, so
 * these are compared with what the host answers at that moment. LogCapture shows what has no
 * return value, such as the periodic refresh and the reason for a refused call.
 */
#include "src/lib/systemInfo/SystemInfo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/ioregistry/SysfsRegistry.h"
#include "sarvik/config/MemoryStorage.h"
#include "src/lib/systemInfo/macos/LocalHostInfo.h"
#include "src/lib/utils/TlmHash.h"
#include "src/lib/utils/testing/LogCapture.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace {

using sarvik::log::Level;
using telemetry::SystemInfo;
using telemetry::SystemInfoProviders;
using telemetry::testing::LogCapture;
using namespace std::chrono_literals;

// A machine laid out in a temporary folder: /proc, /sys, the system version file and a profiler.
class FixtureMachine {
public:
    FixtureMachine() {
        // Tabs stand before the colons, as in a real /proc/cpuinfo.
        m_folder.Write("proc/cpuinfo", "processor\t: 0\nmodel name\t: Fixture CPU 9000\n");
        m_folder.Write("sys/class/dmi/id/sys_vendor", "Apple Inc.\n");
        m_folder.Write("sys/class/dmi/id/product_name", "Mac14,2\n");
        m_folder.Write("sys/class/dmi/id/product_serial", "FIXTURE123\n");
        m_folder.Write("SystemVersion.plist",
                       "<plist version=\"1.0\"><dict><key>ProductName</key><string>macOS</string>"
                       "<key>ProductVersion</key><string>14.2.1</string></dict></plist>");
        m_folder.Write("profiler/system_profiler.json",
                       R"({"SPHardwareDataType":[{"system_firmware_version":"10151.61.4"}]})");
        // The program takes its path from argv[0], which is the path of this link when it is run
        // through it. That is how one built program can serve a fresh folder in each test.
        std::filesystem::create_symlink(PROFILER_FIXTURE, m_folder / "profiler/system_profiler");
    }

    // Builds new providers on each call; device and media share one registry over the folder's sys
    // tree. A test may replace single providers in the result before use. No file system provider
    // is set.
    SystemInfoProviders providers() const {
        SystemInfoProviders providers;
        auto registry = std::make_shared<telemetry::macos::IORegistry>(
            std::make_shared<platform::ioregistry::SysfsRegistry>(m_folder / "sys"));
        providers.device = std::make_shared<telemetry::macos::DeviceInfoProvider>(
            registry, platform::host::HostFacts(m_folder / "proc", m_folder / "sys"));
        providers.media = std::make_shared<telemetry::macos::MediaDeviceInfoProvider>(registry);
        providers.os = std::make_shared<telemetry::macos::OSInfoProvider>(m_folder / "SystemVersion.plist");
        providers.firmware =
            std::make_shared<telemetry::macos::FirmwareInfoProvider>((m_folder / "profiler/system_profiler").string());
        return providers;
    }

    const zv::testing::TempFolder& folder() const { return m_folder; }

private:
    zv::testing::TempFolder m_folder;
};

// The interval is in seconds. The default of 300 keeps the periodic refresh out of tests that end
// long before it.
std::shared_ptr<sarvik::config::Storage> Settings(int refreshSeconds = 300) {
    return sarvik::config::CreateMemoryStorage(
        {{sarvik::config::Key("DecoratorRefreshInterval", '/'), sarvik::config::Value(refreshSeconds)}}, "Settings",
        {});
}

// Returns a SystemInfo that has passed Init but is not started. Its providers were given paths in
// the machine's folder, so the callers keep the machine alive as long as they use it.
std::shared_ptr<SystemInfo> Initialized(const FixtureMachine& machine, int refreshSeconds = 300) {
    auto settings = Settings(refreshSeconds);
    auto info = std::make_shared<SystemInfo>(settings, nullptr, machine.providers());
    EXPECT_EQ(info->Init(settings, nullptr), TlmStatus::Success);
    return info;
}

// The decorator hash of the fixture machine's maker, model and serial number with the OS facts and
// device name of `d`, in the order the hash takes them.
uint64_t FixtureHash(const SystemInfo::Decorators& d) {
    // The two version numbers enter as they are, the first through TlmHash and the second through
    // TlmCombineHash; the texts below are hashed first and then combined. The order matters to the
    // result. Maker, model, serial number and "Mac" are written out rather than taken from the
    // decorators, so a wrong value in the hash cannot confirm itself.
    uint64_t h = telemetry::TlmHash(d.osMajor);
    h = telemetry::TlmCombineHash(h, d.osMinor);
    for (const std::string& text :
         {std::string(d.osName), std::string(d.osVersion), std::string("Apple Inc."), std::string("Mac14,2"),
          std::string("FIXTURE123"), std::string(d.deviceName), std::string("Mac")})
        h = telemetry::TlmCombineHash(h, telemetry::TlmHash(text));
    return h;
}

// Version 14.2.1 must split into major 14 and minor 2, with the full text kept in osVersion.
TEST(SystemInfo, InitGathersTheDecoratorsAndTheirHash) {
    const FixtureMachine machine;
    auto info = Initialized(machine);
    const auto d = info->GetDecorators();
    EXPECT_EQ(d.osName, "macOS");
    EXPECT_EQ(d.osVersion, "14.2.1");
    EXPECT_EQ(d.osMajor, 14u);
    EXPECT_EQ(d.osMinor, 2u);
    EXPECT_EQ(info->GetOSMajorVer(), 14u);
    EXPECT_EQ(d.processor, "Fixture CPU 9000");
    EXPECT_EQ(d.productName, "Mac14,2");
    EXPECT_EQ(d.manufacturer, "Apple Inc.");
    EXPECT_EQ(d.serialNumber, "FIXTURE123");
    EXPECT_EQ(d.deviceName, telemetry::macos::GetComputerName());
    EXPECT_EQ(d.deviceType, "Mac");
    // The fixture holds no memory size, so the figure must be that of the real host: its pages
    // times the page size.
    EXPECT_EQ(d.physicalMemory, static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
    EXPECT_FALSE(d.architecture.empty());

    const uint64_t h = FixtureHash(d);
    EXPECT_EQ(d.decoratorHash, h);

    // The e-mail address is kept but is no decorator of the hash.
    info->SetEnrolledUserEmail("user@example.com");
    EXPECT_EQ(info->GetDecorators().enrolledUserEmail, "user@example.com");
    EXPECT_EQ(info->GetDecorators().decoratorHash, h);
}

TEST(SystemInfo, WithoutTheSystemVersionFileTheOsReleaseNamesTheSystemAndEntersTheHash) {
    const FixtureMachine machine;
    auto providers = machine.providers();
    // The first path does not exist, which makes the provider turn to the second. VERSION_ID "12"
    // has no minor part, so the minor version must be 0.
    providers.os = std::make_shared<telemetry::macos::OSInfoProvider>(
        machine.folder() / "no-SystemVersion.plist",
        machine.folder().Write("os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"));
    auto settings = Settings();
    auto info = std::make_shared<SystemInfo>(settings, nullptr, providers);
    ASSERT_EQ(info->Init(settings, nullptr), TlmStatus::Success);
    const auto d = info->GetDecorators();
    EXPECT_EQ(d.osName, "Debian GNU/Linux");
    EXPECT_EQ(d.osVersion, "12");
    EXPECT_EQ(d.osMajor, 12u);
    EXPECT_EQ(d.osMinor, 0u);
    // FixtureHash takes the OS facts from the decorators, so this holds only when the hash was
    // made from the fallback values too.
    EXPECT_EQ(d.decoratorHash, FixtureHash(d));
}

// The number in the error is the state the call met: 0 before Init, 1 after it, 2 once started.
// Start and a second Init log it, while a refused Stop is expected to answer InvalidState without
// a log line. After a Stop, Start works again without another Init.
TEST(SystemInfo, CallsInAWrongStateAnswerInvalidState) {
    const FixtureMachine machine;
    LogCapture log(SystemInfo::Logger());
    auto settings = Settings();
    auto info = std::make_shared<SystemInfo>(settings, nullptr, machine.providers());
    EXPECT_EQ(info->Start(), TlmStatus::InvalidState);
    EXPECT_TRUE(log.Contains(Level::Error, "Invalid state: 0"));
    EXPECT_EQ(info->Stop(), TlmStatus::InvalidState);

    ASSERT_EQ(info->Init(settings, nullptr), TlmStatus::Success);
    log.Clear();
    EXPECT_EQ(info->Init(settings, nullptr), TlmStatus::InvalidState);
    EXPECT_TRUE(log.Contains(Level::Error, "Invalid state: 1"));

    EXPECT_EQ(info->Start(), TlmStatus::Success);
    EXPECT_EQ(info->Start(), TlmStatus::InvalidState);
    EXPECT_TRUE(log.Contains(Level::Error, "Invalid state: 2"));
    log.Clear();
    EXPECT_EQ(info->Stop(), TlmStatus::Success);
    EXPECT_EQ(info->Stop(), TlmStatus::InvalidState);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(info->Start(), TlmStatus::Success);
    EXPECT_EQ(info->Stop(), TlmStatus::Success);
}

TEST(SystemInfo, TheMemorySizeIsRefreshedAtStartAndEveryInterval) {
    const FixtureMachine machine;
    // Captures before Init runs, so that the check for zero refreshes below covers Init as well.
    LogCapture log(SystemInfo::Logger());
    auto info = Initialized(machine, 1);
    // Counts the refreshes by their log lines; each comparison adds 0 or 1.
    auto refreshes = [&] {
        std::size_t count = 0;
        for (const auto& line : log.Lines())
            count += line.text.find("Physical memory size refreshed") != std::string::npos;
        return count;
    };
    EXPECT_EQ(refreshes(), 0u);
    ASSERT_EQ(info->Start(), TlmStatus::Success);
    EXPECT_TRUE(zv::testing::Eventually([&] { return refreshes() >= 1; }));
    // With an interval of one second, three refreshes mean the one at start and at least two from
    // the timer, so ten seconds leave ample room.
    EXPECT_TRUE(zv::testing::Eventually([&] { return refreshes() >= 3; }, 10s));
    ASSERT_EQ(info->Stop(), TlmStatus::Success);
    // Read only after Stop has answered, so a refresh that ended during Stop is already in the
    // count.
    const auto stopped = refreshes();
    // No refresh runs after Stop answered; a later one would show within the interval.
    EXPECT_FALSE(zv::testing::Eventually([&] { return refreshes() > stopped; }, 1500ms));
}

TEST(SystemInfo, FirmwareTimeZoneAndTime) {
    const FixtureMachine machine;
    auto info = Initialized(machine);
    const auto bios = info->GetBiosInfo();
    ASSERT_TRUE(bios);
    EXPECT_EQ(bios->first, "10151.61.4");
    EXPECT_FALSE(bios->second);

    const auto zone = info->GetTimezone();
    ASSERT_TRUE(zone);
    EXPECT_EQ(*zone, telemetry::macos::GetTimezone());

    // The stamp must lie between two readings of the same clock. All three are whole milliseconds,
    // so equal values are possible and the bounds are inclusive.
    const auto before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto stamp = info->GetTimestamp();
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    ASSERT_TRUE(stamp);
    const long long millis = std::stoll(*stamp);
    EXPECT_GE(millis, before);
    EXPECT_LE(millis, after);
}

// Sets TZ for the life of the object and then puts the old state back, so later tests see the zone
// they would have seen without it.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) {
        // Copied into a string because the pointer from getenv may not survive the setenv below.
        if (const char* old = getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ for its local time functions.
        tzset();
    }
    ~TimeZoneScope() {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at all, in which case the destructor removes it instead of setting
    // it to an empty text.
    std::optional<std::string> m_old;
};

TEST(SystemInfo, ConvertTimestampGivesLocalMidnight) {
    const FixtureMachine machine;
    auto info = Initialized(machine);
    // The rules are spelled out, so no zone database is needed: UTC+1 in winter and UTC+2 from the
    // last Sunday of March to the last Sunday of October.
    const TimeZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    using std::chrono::sys_days;
    using namespace std::chrono;
    struct Case {
        const char* text;
        system_clock::time_point expected;
    };
    // Local midnight in winter is 23:00 UTC of the day before, so 01/15/2020 becomes January 14,
    // 23:00 UTC.
    for (const Case& c : {Case{"01/15/2020", sys_days(2020y / January / 15) - 1h},
                          // Summer time: local midnight is 22:00 the day before in UTC.
                          Case{"07/01/2020", sys_days(2020y / July / 1) - 2h},
                          Case{"12/31/1999", sys_days(1999y / December / 31) - 1h}}) {
        const auto converted = info->ConvertTimestamp(c.text);
        ASSERT_TRUE(converted) << c.text;
        EXPECT_EQ(*converted, c.expected) << c.text;
    }
    // A month and day out of range, no text at all, year-first order, and letters in place of the
    // day.
    for (const char* bad : {"13/45/2020", "", "2020-07-01", "07/xx/2020"}) {
        const auto converted = info->ConvertTimestamp(bad);
        ASSERT_FALSE(converted) << bad;
        EXPECT_EQ(converted.error(), TlmStatus::InvalidFormat);
    }
}

}  // namespace
