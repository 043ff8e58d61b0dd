// The connector's saved agent configuration in a temporary folder: the file written, read back,
// expired, refused and removed; the metric switch followed at run time; starts and stops driven
// by the analytics mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sarvik/config/MemoryStorage.h"
#include "src/lib/utils/testing/LogCapture.h"
#include "src/lib/vantleConnector/VantleConfigFile.h"
#include "src/lib/vantleConnector/VantleConnector.h"
#include "src/lib/vantleConnector/VantleConnectorLogger.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace telemetry {
namespace {

using namespace std::chrono_literals;
using zv::testing::TempFolder;

// The platform half only counts its starts and stops here: the tests drive the saved file
// directly.
class TestConnector : public VantleConnector {
public:
    using VantleConnector::VantleConnector;
    TlmStatus Start() override {
        ++starts;
        return TlmStatus::Success;
    }
    TlmStatus Stop() override {
        ++stops;
        return TlmStatus::Success;
    }
    TlmStatus RefreshVantleConfig() override { return TlmStatus::Success; }

    // Atomic because the mode tests poll these counters while starts and stops may arrive from
    // another thread.
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};

    using VantleConnector::m_configPath;
    using VantleConnector::m_statusFamily;

    // Runs the protected load step with m_mutex held. The call sets changed itself: true when the
    // file brings a status other than the one held, false when the file is expired or refused.
    TlmStatus Load(bool& changed) {
        platform::thread::MutexLock lock(m_mutex);
        return LoadAndHandleVantleConfig(changed);
    }
    // Writes the held values to m_configPath. With the status still Unknown it writes nothing and
    // returns Success all the same.
    TlmStatus Save() {
        platform::thread::MutexLock lock(m_mutex);
        return SaveVantleConfig();
    }

    // The values the saved file holds, under the mutex as the connector's own code has them.
    EnabledStatusByVantle Status() {
        platform::thread::MutexLock lock(m_mutex);
        return m_enabledStatus;
    }
    void SetStatus(EnabledStatusByVantle status) {
        platform::thread::MutexLock lock(m_mutex);
        m_enabledStatus = status;
    }
    // This is the email a save writes. A load hands the email to SystemInfo instead, which is
    // where the tests look for it.
    void SetEmail(std::string email) {
        platform::thread::MutexLock lock(m_mutex);
        m_config.email = std::move(email);
    }
    TimePoint LastUpdate() {
        platform::thread::MutexLock lock(m_mutex);
        return m_lastUpdateTime;
    }
    void SetLastUpdate(TimePoint when) {
        platform::thread::MutexLock lock(m_mutex);
        m_lastUpdateTime = when;
    }
    // A point in time here, but a number of elapsed seconds in the file; a load counts back from
    // its own present to get it.
    TimePoint Away() {
        platform::thread::MutexLock lock(m_mutex);
        return m_awayTime;
    }
    void SetAway(TimePoint when) {
        platform::thread::MutexLock lock(m_mutex);
        m_awayTime = when;
    }
};

// Cut to microseconds, the unit of LastUpdateTime in the file, so that a saved time compares equal
// after it is read back.
VantleConnector::TimePoint Now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::int64_t Micros(VantleConnector::TimePoint t) {
    return t.time_since_epoch().count();
}

// A file that cannot be opened gives an empty string, so a comparison with the expected text fails
// rather than this helper.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class VantleConnectorTest : public ::testing::Test {
protected:
    // Connectors made within one test share the path and the SystemInfo, so one can save and the
    // next load, as over a restart. Without settings the status metric stays off.
    std::shared_ptr<TestConnector> MakeConnector(std::shared_ptr<sarvik::config::Storage> settings = nullptr) {
        auto connector = std::make_shared<TestConnector>(std::move(settings), nullptr, m_systemInfo, nullptr);
        // Replaced before the first load or save, which keeps the tests inside the temporary
        // folder.
        connector->m_configPath = m_path;
        return connector;
    }

    // A saved file whose last update was `age` ago.
    void WriteSaved(std::chrono::seconds age, const std::string& rest = R"(,"EnabledStatusByVantle":2)") {
        // A negative age gives a time ahead of the clock. rest begins with a comma because it
        // continues the object after LastUpdateTime; by default it holds status 2, Disabled.
        const auto when = Micros(Now() - age);
        m_folder.Write(m_path.lexically_relative(m_folder.path()),
                       R"({"LastUpdateTime":)" + std::to_string(when) + rest + "}");
    }

    // m_path is built from m_folder, so m_folder must stay declared before it.
    TempFolder m_folder;
    std::filesystem::path m_path = m_folder.path() / "kv7etlm" / "vantleConf.json";
    std::shared_ptr<SystemInfo> m_systemInfo = std::make_shared<SystemInfo>(nullptr, nullptr);
};

TEST_F(VantleConnectorTest, SavedFileRoundTrip) {
    auto saving = MakeConnector();
    const auto lastUpdate = Now() - 24h;
    saving->SetStatus(EnabledStatusByVantle::Enabled);
    saving->SetEmail("user@example.com");
    saving->SetLastUpdate(lastUpdate);
    // The file gets the seconds elapsed at the moment of the save, slightly after this line, so
    // both 100 and 101 are accepted below.
    saving->SetAway(Now() - 100s);
    // The folder does not exist yet: it is made.
    ASSERT_EQ(saving->Save(), TlmStatus::Success);
    const std::string text = ReadFile(m_path);
    EXPECT_TRUE(text == R"({"EnabledStatusByVantle":1,"EnrolledUserEmail":"user@example.com","LastUpdateTime":)" +
                            std::to_string(Micros(lastUpdate)) + R"(,"VantleAwayDuration":100})" ||
                text == R"({"EnabledStatusByVantle":1,"EnrolledUserEmail":"user@example.com","LastUpdateTime":)" +
                            std::to_string(Micros(lastUpdate)) + R"(,"VantleAwayDuration":101})")
        << text;
    struct stat facts {};
    ASSERT_EQ(::stat(m_path.c_str(), &facts), 0);
    // Owner only. The mode matters for reading as well: a file its group may write is refused by a
    // load.
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(m_path.parent_path()), std::filesystem::directory_iterator()),
        1);

    // A second connector starts with an Unknown status, so the Enabled in the file counts as a
    // change.
    auto loading = MakeConnector();
    bool changed = false;
    ASSERT_EQ(loading->Load(changed), TlmStatus::Success);
    EXPECT_TRUE(changed);
    EXPECT_EQ(loading->Status(), EnabledStatusByVantle::Enabled);
    EXPECT_EQ(loading->LastUpdate(), lastUpdate);
    // Rebuilt from whole seconds and a later clock reading, the away time can only match within a
    // tolerance. The last update is stored as a full time and matches exactly.
    EXPECT_NEAR(std::chrono::duration<double>(Now() - loading->Away()).count(), 100.0, 2.0);
    EXPECT_EQ(m_systemInfo->GetDecorators().enrolledUserEmail, "user@example.com");
    EXPECT_TRUE(std::filesystem::exists(m_path));

    // The same status again is no change.
    ASSERT_EQ(loading->Load(changed), TlmStatus::Success);
    EXPECT_FALSE(changed);
}

TEST_F(VantleConnectorTest, AFileWithoutAwayDurationLeavesTheAwayTime) {
    WriteSaved(1h);
    auto connector = MakeConnector();
    const auto away = Now() - 5s;
    connector->SetAway(away);
    bool changed = false;
    ASSERT_EQ(connector->Load(changed), TlmStatus::Success);
    EXPECT_EQ(connector->Away(), away);
    // The 2 that WriteSaved puts in the file by default.
    EXPECT_EQ(connector->Status(), EnabledStatusByVantle::Disabled);
}

TEST_F(VantleConnectorTest, ThirtyDaysOldIsExpiredAndRemovedTwentyNineIsUsed) {
    struct Case {
        std::chrono::seconds age;
        bool kept;
    };
    // The file is written before the load reads the clock, so the 30-day case is at the limit or
    // just past it by then. The 29-day case has a whole day to spare.
    for (const Case& c : {Case{29 * 24h, true}, Case{30 * 24h, false}, Case{40 * 24h, false}}) {
        SCOPED_TRACE(c.age.count());
        WriteSaved(c.age);
        auto connector = MakeConnector();
        // Starts as true, so the expired cases pass only if the load itself sets it to false.
        bool changed = true;
        // Expiry is an ordinary outcome, not an error: the load succeeds, removes the file and
        // leaves the new connector at Unknown with no last update.
        EXPECT_EQ(connector->Load(changed), TlmStatus::Success);
        EXPECT_EQ(std::filesystem::exists(m_path), c.kept);
        EXPECT_EQ(changed, c.kept);
        EXPECT_EQ(connector->Status(), c.kept ? EnabledStatusByVantle::Disabled : EnabledStatusByVantle::Unknown);
        EXPECT_EQ(connector->LastUpdate() == VantleConnector::kNone, !c.kept);
    }
}

TEST_F(VantleConnectorTest, ALastUpdateAheadOfTheClockBeyondTheSkewIsExpired) {
    struct Case {
        std::chrono::seconds age;
        bool kept;
    };
    const auto skew = std::chrono::seconds(VantleConnector::kClockSkewSeconds);
    // Ages are negative, so -skew + 10s lies 10 s inside the allowed lead and -skew - 10s lies 10
    // s beyond it. The margin covers the time between writing the file and loading it. The last
    // case is about a century ahead.
    for (const Case& c : {Case{-skew + 10s, true}, Case{-skew - 10s, false}, Case{-24h * 365 * 100, false}}) {
        SCOPED_TRACE(c.age.count());
        WriteSaved(c.age);
        testing::LogCapture log(VantleConnectorLogger());
        auto connector = MakeConnector();
        bool changed = true;
        EXPECT_EQ(connector->Load(changed), TlmStatus::Success);
        EXPECT_EQ(std::filesystem::exists(m_path), c.kept);
        EXPECT_EQ(changed, c.kept);
        EXPECT_EQ(connector->LastUpdate() == VantleConnector::kNone, !c.kept);
        // The log line tells this expiry from that of an old file, which ends in the same state.
        EXPECT_EQ(log.Contains(sarvik::log::Level::Info, "seconds ahead of now, the Vantle configuration is expired"),
                  !c.kept);
    }
}

TEST_F(VantleConnectorTest, AnEmailThatWouldNotFitTheReadersBoundIsLeftOutOfTheSave) {
    struct Case {
        const char* name;
        std::string email;
        bool saved;
    };
    // What counts is the size after escaping: 204,800 control bytes grow to 1,228,800, while
    // 524,288 plain letters stay as they are. The shorter email is therefore the one that does not
    // fit.
    const Case cases[] = {
        {"twelve mebibytes", std::string(12 * 1024 * 1024, 'e') + "@example.com", false},
        // Each control byte is written as \u0001: six times its size.
        {"control bytes escaped past the bound", std::string(200 * 1024, '\x01'), false},
        {"half a mebibyte", std::string(512 * 1024, 'e') + "@example.com", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogCapture log(VantleConnectorLogger());
        auto saving = MakeConnector();
        saving->SetStatus(EnabledStatusByVantle::Disabled);
        saving->SetLastUpdate(Now() - 1h);
        saving->SetEmail(c.email);
        // Leaving the email out is still a success; the status and the last update are saved
        // without it.
        ASSERT_EQ(saving->Save(), TlmStatus::Success);
        EXPECT_LE(std::filesystem::file_size(m_path), VantleConfigFile::kMaxSize);
        EXPECT_EQ(log.Contains(sarvik::log::Level::Warn,
                               "Enrolled user email of " + std::to_string(c.email.size()) +
                                   " bytes does not fit in the Vantle configuration file, saved without it"),
                  !c.saved);

        // Read back on the next start, rather than refused on every one.
        m_systemInfo->SetEnrolledUserEmail("before");
        bool changed = false;
        auto loading = MakeConnector();
        ASSERT_EQ(loading->Load(changed), TlmStatus::Success);
        EXPECT_EQ(loading->Status(), EnabledStatusByVantle::Disabled);
        // For an email left out, this checks only that the load did not produce it, not what
        // SystemInfo holds instead.
        EXPECT_EQ(m_systemInfo->GetDecorators().enrolledUserEmail == c.email, c.saved);
        EXPECT_TRUE(std::filesystem::exists(m_path));
    }
}

TEST_F(VantleConnectorTest, ASaveAfterAnExpiredLoadReadsBackAsExpired) {
    WriteSaved(31 * 24h);
    auto connector = MakeConnector();
    // The expired load resets the last update but leaves this status alone. As it is not Unknown,
    // the save below does write a file.
    connector->SetStatus(EnabledStatusByVantle::Enabled);
    bool changed = false;
    ASSERT_EQ(connector->Load(changed), TlmStatus::Success);
    ASSERT_EQ(connector->LastUpdate(), VantleConnector::kNone);
    ASSERT_EQ(connector->Save(), TlmStatus::Success);
    // kNone is written as 0, and with no away time held VantleAwayDuration is left out. The 0 is
    // accepted as a time, one decades past the limit, so the next load removes the file as
    // expired.
    EXPECT_EQ(ReadFile(m_path), R"({"EnabledStatusByVantle":1,"EnrolledUserEmail":"","LastUpdateTime":0})");
    // Expired, not unreadable.
    EXPECT_EQ(MakeConnector()->Load(changed), TlmStatus::Success);
    EXPECT_FALSE(changed);
    EXPECT_FALSE(std::filesystem::exists(m_path));
}

TEST_F(VantleConnectorTest, BadFilesAreRemovedOrKeptAsTheirFaultSays) {
    struct Case {
        const char* name;
        std::string text;
        TlmStatus status;
        bool kept;
    };
    // One hour old, so the cases that use it fail for their own fault and not for their age.
    const std::string recent = std::to_string(Micros(Now() - 1h));
    // A file that parses as an object but has a missing or bad value is removed. One that cannot
    // be parsed, is no object or nests too deeply stays in place. The status 4294967296 is 2^32,
    // which would become 0 if cut to 32 bits, so the range has to be checked on the full number.
    const Case cases[] = {
        {"no last update", R"({"EnabledStatusByVantle":1})", TlmStatus::Unexpected, false},
        {"negative last update", R"({"LastUpdateTime":-9223372036854775808,"EnabledStatusByVantle":1})",
         TlmStatus::Unexpected, false},
        {"text last update", R"({"LastUpdateTime":"soon","EnabledStatusByVantle":1})", TlmStatus::Unexpected, false},
        {"no status", R"({"LastUpdateTime":)" + recent + "}", TlmStatus::Unexpected, false},
        {"status out of range", R"({"LastUpdateTime":)" + recent + R"(,"EnabledStatusByVantle":4294967296})",
         TlmStatus::Unexpected, false},
        {"not JSON", "{\"LastUpdateTime\":", TlmStatus::Unexpected, true},
        {"not an object", "[1,2]", TlmStatus::Unexpected, true},
        {"nested past the bound",
         R"({"LastUpdateTime":)" + recent + R"(,"EnabledStatusByVantle":1,"deep":)" + std::string(512, '[') +
             std::string(512, ']') + "}",
         TlmStatus::Unexpected, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_folder.Write(m_path.lexically_relative(m_folder.path()), c.text);
        // Starts as true to show that a refused file also clears it.
        bool changed = true;
        EXPECT_EQ(MakeConnector()->Load(changed), c.status);
        EXPECT_FALSE(changed);
        EXPECT_EQ(std::filesystem::exists(m_path), c.kept);
    }
}

TEST_F(VantleConnectorTest, NoPathAndNoFile) {
    auto connector = MakeConnector();
    bool changed = true;
    EXPECT_EQ(connector->Load(changed), TlmStatus::NotFound);
    // An empty path is a wrong parameter, told apart from a path at which there is no file.
    connector->m_configPath.clear();
    EXPECT_EQ(connector->Load(changed), TlmStatus::InvalidParam);
    EXPECT_FALSE(changed);
}

// A link anywhere on the way is refused too, not only at the file's own name.
TEST_F(VantleConnectorTest, AFileBehindALinkedFolderIsNotRead) {
    const auto real =
        m_folder.Write("real/vantleConf.json",
                       R"({"LastUpdateTime":)" + std::to_string(Micros(Now() - 1h)) + R"(,"EnabledStatusByVantle":1})");
    // The file itself is regular and private to its owner, so the linked folder is what remains to
    // cause the refusal.
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    // The connector's folder has not been made yet, which leaves its name free for the link.
    std::filesystem::create_symlink(real.parent_path(), m_path.parent_path());
    bool changed = false;
    EXPECT_EQ(MakeConnector()->Load(changed), TlmStatus::Unexpected);
    EXPECT_FALSE(changed);
}

TEST_F(VantleConnectorTest, LinksAndFilesOthersMayWriteAreNotRead) {
    const auto target = m_folder.Write("elsewhere.json", R"({"LastUpdateTime":)" + std::to_string(Micros(Now() - 1h)) +
                                                             R"(,"EnabledStatusByVantle":1})");
    std::filesystem::create_directories(m_path.parent_path());
    std::filesystem::create_symlink(target, m_path);
    bool changed = false;
    EXPECT_EQ(MakeConnector()->Load(changed), TlmStatus::Unexpected);
    EXPECT_FALSE(changed);
    // A refused link stays where it is; only files with bad or expired content are removed by a
    // load.
    EXPECT_TRUE(std::filesystem::is_symlink(m_path));

    // A save replaces the link with a file of its own and leaves the link's target alone.
    auto connector = MakeConnector();
    connector->SetStatus(EnabledStatusByVantle::Disabled);
    ASSERT_EQ(connector->Save(), TlmStatus::Success);
    EXPECT_FALSE(std::filesystem::is_symlink(m_path));
    // The target still holds status 1 while the save wrote 2, so the write did not go through the
    // link.
    EXPECT_NE(ReadFile(target).find("\"EnabledStatusByVantle\":1"), std::string::npos);

    // Adds write permission for the group. The same file loads once it is back at 0600, so the
    // mode alone caused the refusal.
    ASSERT_EQ(::chmod(m_path.c_str(), 0620), 0);
    EXPECT_EQ(MakeConnector()->Load(changed), TlmStatus::Unexpected);
    ASSERT_EQ(::chmod(m_path.c_str(), 0600), 0);
    EXPECT_EQ(MakeConnector()->Load(changed), TlmStatus::Success);
}

TEST_F(VantleConnectorTest, AnUnknownStatusIsNeverSaved) {
    EXPECT_EQ(MakeConnector()->Save(), TlmStatus::Success);
    // Not even the folder is made, since a save with nothing to record stops before touching the
    // disk.
    EXPECT_FALSE(std::filesystem::exists(m_path.parent_path()));
}

TEST_F(VantleConnectorTest, StatusMetricFollowsItsSwitchAtRunTime) {
    using sarvik::config::Key;
    using sarvik::config::Value;
    EXPECT_FALSE(MakeConnector()->m_statusFamily->IsEnabled());  // without settings
    // Settings that lack the key give the same result as no settings: the metric is off.
    auto settings = sarvik::config::CreateMemoryStorage({}, "Settings", {});
    auto connector = MakeConnector(settings);
    EXPECT_FALSE(connector->m_statusFamily->IsEnabled());
    // Written after the connector was made, so the family must follow the change rather than a
    // value read at construction. Polling allows the change to arrive later.
    ASSERT_TRUE(settings->WriteValue(Key("VantleConnector/MetricEnabled", '/'), Value(true)));
    EXPECT_TRUE(zv::testing::Eventually([&] { return connector->m_statusFamily->IsEnabled(); }));
    connector->m_statusFamily->GetMetric({})->Set(1);
    // No vantle_status_max line follows although the gauge was set while enabled, so this family
    // keeps no maximum.
    EXPECT_EQ(connector->m_statusFamily->ToString(false, true),
              "# TYPE vantle_status gauge\n# UNIT vantle_status online/offline\n"
              "# HELP vantle_status vantle online/offline status, 0 for offline, 1 for online\n"
              "vantle_status{component=\"vantleConnector\"} 1");
}

TEST_F(VantleConnectorTest, SubscribersOfChangesAndOfEveryNotification) {
    auto connector = MakeConnector();
    std::vector<EnabledStatusByVantle> changes;
    std::vector<EnabledStatusByVantle> every;
    // The last argument chooses between changes only, false, and every notification, true.
    auto a = connector->Subscribe([&](EnabledStatusByVantle s) { changes.push_back(s); }, false);
    auto b = connector->Subscribe([&](EnabledStatusByVantle s) { every.push_back(s); }, true);
    // The second argument says whether the status changed. The first call reaches both subscribers
    // and the second only the one that asked for everything, hence one entry against two.
    connector->NotifySubscribers(EnabledStatusByVantle::Enabled, true);
    connector->NotifySubscribers(EnabledStatusByVantle::Enabled, false);
    EXPECT_EQ(changes, std::vector<EnabledStatusByVantle>{EnabledStatusByVantle::Enabled});
    EXPECT_EQ(every.size(), 2u);
    // A number outside the enumerators still formats, as a placeholder text instead of an error.
    EXPECT_EQ(fmt::format("{}", static_cast<EnabledStatusByVantle>(7)), "<Unknown>");
    EXPECT_EQ(fmt::format("{}", EnabledStatusByVantle::Disabled), "Disabled");
}

// The mode a concrete configuration would read from its source is set directly.
class FixedLumoConfig final : public LumoLocalConfig {
public:
    FixedLumoConfig() : LumoLocalConfig(nullptr) {}
    TlmStatus Load() override { return TlmStatus::Success; }
    TlmStatus Watch() override { return TlmStatus::NotSupported; }
    sarvik::PlatformString Source() const override { return "fixed"; }
};

TEST_F(VantleConnectorTest, TheAnalyticsModeStartsAndStopsTheConnector) {
    testing::LogCapture log(VantleConnectorLogger());
    auto lumo = std::make_shared<FixedLumoConfig>();
    auto connector = MakeConnector();
    connector->SubscribeLumoMode(nullptr);  // nothing to follow
    // The message marks a subscription being made, so its absence shows that a null configuration
    // is passed over.
    EXPECT_FALSE(log.Contains("Subscrive Lumo Mode in VantleConnector"));
    connector->SubscribeLumoMode(lumo);
    EXPECT_TRUE(log.Contains(sarvik::log::Level::Info, "Subscrive Lumo Mode in VantleConnector"));
    // starts and stops are running totals after the step, not counts for the step alone.
    struct Step {
        LumoMode mode;
        int starts;
        int stops;
    };
    // UEM and Zenlith start the connector, Disabled and NotConfigured stop it. The value 7 does
    // neither, so the totals stay at 2 and 2.
    const Step steps[] = {{LumoMode::UEM, 1, 0},
                          {LumoMode::Disabled, 1, 1},
                          {LumoMode::Zenlith, 2, 1},
                          {LumoMode::NotConfigured, 2, 2},
                          {static_cast<LumoMode>(7), 2, 2}};
    for (const Step& step : steps) {
        SCOPED_TRACE(fmt::format("{}", step.mode));
        lumo->SetLumoMode(step.mode);
        // In the last step the totals match before the mode is even set, so this passes at once;
        // the start after the loop is the stronger check.
        EXPECT_TRUE(zv::testing::Eventually(
            [&] { return connector->starts == step.starts && connector->stops == step.stops; }));
    }
    // An unknown value is no order: the NotConfigured before it was the last one acted on.
    lumo->SetLumoMode(LumoMode::UEM);
    EXPECT_TRUE(zv::testing::Eventually([&] { return connector->starts == 3; }));
    EXPECT_EQ(connector->stops, 2);
}

TEST_F(VantleConnectorTest, ADestroyedConnectorNoLongerFollowsTheMode) {
    auto lumo = std::make_shared<FixedLumoConfig>();
    auto connector = MakeConnector();
    connector->SubscribeLumoMode(lumo);
    std::weak_ptr<TestConnector> weak = connector;
    connector.reset();
    // Dropping the only shared_ptr held here destroys the connector, so its subscription to the
    // mode must not own it.
    EXPECT_TRUE(weak.expired());
    // A later subscriber proves the change was delivered; the connector's subscription is gone.
    std::atomic<bool> delivered{false};
    // Subscribed after the connector is gone. Waiting for it keeps the test running until the
    // change has gone out, so a callback into the destroyed connector would have had its chance to
    // run.
    auto probe = lumo->Subscribe([&](LumoMode) { delivered = true; });
    lumo->SetLumoMode(LumoMode::UEM);
    EXPECT_TRUE(zv::testing::Eventually([&] { return delivered.load(); }));
}

}  // namespace
}  // namespace telemetry
