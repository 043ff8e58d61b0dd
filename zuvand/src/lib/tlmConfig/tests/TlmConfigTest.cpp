/*
 * Runs the process-wide configuration object against real files and checks the log messages it
 * gives out. A test calls Init on a directory, which queues messages while no logger is set, then
 * installs a logger with a recording sink and searches what was replayed. The instance is shared
 * by all tests of the process, so each test starts and ends without a logger. Load errors and
 * reloads arrive from another thread, so those are polled for, while the loaded lines and the
 * value dump are expected as soon as SetLogger returns.
 */
#include "src/lib/tlmConfig/TlmConfig.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "sarvik/log/Sink.h"
#include "testing/Eventually.h"
#include "testing/Files.h"
#include "testing/TempFolder.h"

namespace telemetry {
namespace {

using sarvik::log::Level;
using zv::testing::Eventually;
using zv::testing::TempFolder;
using zv::testing::WriteFile;

// Keeps what reaches it: the configuration manager's messages, as its logger delivers them.
class RecordingSink : public sarvik::log::Sink {
public:
    RecordingSink() : Sink("recording") {}
    void Log(const sarvik::log::Message& message) override {
        std::lock_guard lock(m_mutex);
        // The text is copied into a string, so a record does not depend on the message once this
        // call returns.
        m_records.emplace_back(message.level, std::string(message.GetTextStringView<char>()));
    }
    std::vector<std::pair<Level, std::string>> Records() const {
        // Returns a copy, so callers can walk the records without the lock while the executor
        // thread adds more.
        std::lock_guard lock(m_mutex);
        return m_records;
    }
    // The index of the first record with that level and text, or -1.
    int Find(Level level, const std::string& text) const {
        // Records are appended and not removed, so indexes from separate calls can be compared to
        // check order.
        auto records = Records();
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i].first == level && records[i].second == text)
                return static_cast<int>(i);
        }
        return -1;
    }
    bool Contains(const std::string& part) const {
        for (const auto& record : Records()) {
            if (record.second.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<Level, std::string>> m_records;
};

struct RecordingLogger {
    explicit RecordingLogger(Level level)
        : sink(std::make_shared<RecordingSink>()), logger(sarvik::log::CreateLogger("test::config", {sink})) {
        // The logger drops messages below this level before they reach the sink, which the tests
        // at info rely on.
        logger->SetLevel(level);
    }
    // Declared before logger because members are initialised in this order and the logger is built
    // from the sink.
    std::shared_ptr<RecordingSink> sink;
    std::shared_ptr<sarvik::log::Logger> logger;
};

// Runs first: before any Init the process has no storages yet.
TEST(TlmConfigBeforeInit, SettingsAndLoggersAreFreshEmptyStoragesAndTheOthersAreMissing) {
    auto config = TlmConfig::GetInstance();
    auto first = config->GetSettingsStorage();
    auto second = config->GetSettingsStorage();
    ASSERT_TRUE(first);
    // Each call before Init makes a new memory storage, so the two pointers must differ; after
    // Init repeated calls give the same one.
    EXPECT_NE(first, second);
    EXPECT_FALSE(first->ReadValue(sarvik::config::Key("Log/LogLevel", '/')));
    EXPECT_NE(config->GetLoggersStorage(), config->GetLoggersStorage());
    // This getter and the next return the stored pointer as it is, which is empty until Init fills
    // it.
    EXPECT_FALSE(config->GetLocalZuvanSettingsStorage());
    EXPECT_FALSE(config->GetBrowserExtensionSettingsStorage());
}

class TlmConfigTest : public ::testing::Test {
protected:
    // Without this, Init would write straight to a logger left by an earlier test instead of
    // queueing.
    TlmConfigTest() : config(TlmConfig::GetInstance()) { config->SetLogger(nullptr); }
    ~TlmConfigTest() override { config->SetLogger(nullptr); }

    std::string SettingsPath() const { return (folder / "config/config.ini").string(); }
    std::string LoggersPath() const { return (folder / "config/loggers.ini").string(); }

    std::shared_ptr<TlmConfig> config;
    // The destructor body drops the logger before this member is destroyed, so a report raised
    // while the folder goes away is queued and not written to the finished test's sink.
    TempFolder folder;
};

TEST_F(TlmConfigTest, MissingFilesStillSucceedWithEmptyStoragesAndLoadedMessages) {
    ASSERT_EQ(config->Init(folder.path().string(), nullptr), TlmStatus::Success);
    ASSERT_TRUE(config->GetSettingsStorage());
    EXPECT_EQ(config->GetSettingsStorage(), config->GetSettingsStorage());
    EXPECT_TRUE(config->GetLoggersStorage());
    EXPECT_TRUE(config->GetLocalZuvanSettingsStorage());
    // With the GPO and priority storages empty, the general getter falls back to the local one.
    EXPECT_EQ(config->GetZuvanSettingsStorage(), config->GetLocalZuvanSettingsStorage());
    EXPECT_TRUE(config->GetBrowserExtensionSettingsStorage());
    EXPECT_FALSE(config->GetGpoZuvanSettingsStorage());
    EXPECT_FALSE(config->GetPriorityZuvanSettingsStorage());

    RecordingLogger recording(Level::Trace);
    config->SetLogger(recording.logger);
    auto& sink = *recording.sink;
    // "Loaded" is reported even though the file does not exist; the path in the text ties the line
    // to this test's folder.
    EXPECT_GE(sink.Find(Level::Info, "Settings config loaded, file: " + SettingsPath()), 0);
    EXPECT_GE(sink.Find(Level::Info, "Loggers config loaded, file: " + LoggersPath()), 0);
    EXPECT_GE(sink.Find(Level::Info, "Settings config loaded, file: " + (folder / "zuvan/zuvan.ini").string()), 0);
    EXPECT_GE(sink.Find(Level::Info, "Settings config loaded, file: " +
                                         (folder / "com.quorvant.zuvan.BrowserExtension.plist").string()),
              0);
}

TEST_F(TlmConfigTest, TheServiceDirectoryTakesTheManagedPropertyList) {
    // An empty directory stands for the service directory, so both rounds must name the same
    // files.
    for (const char* directory : {"", "/etc/tessarow/kv7etlm"}) {
        // The second round must queue again, or its messages would go to the first round's logger.
        config->SetLogger(nullptr);
        ASSERT_EQ(config->Init(directory, nullptr), TlmStatus::Success);
        RecordingLogger recording(Level::Info);
        config->SetLogger(recording.logger);
        EXPECT_TRUE(recording.sink->Contains("file: /etc/tessarow/kv7etlm/config/config.ini")) << directory;
        EXPECT_TRUE(
            recording.sink->Contains("file: /Library/Managed Preferences/com.quorvant.zuvan.BrowserExtension.plist"))
            << directory;
    }
}

TEST_F(TlmConfigTest, QueuedMessagesReplayInOrderAtTheirLevelsThroughTheLoggersFilter) {
    // The array has two elements, so the dump gives two lines with the same key, one for each
    // value.
    WriteFile(SettingsPath(), "[Log]\nLogLevel = \"debug\"\nList = [1, 2]\n");
    WriteFile(LoggersPath(), "this is = = not toml\n");
    ASSERT_EQ(config->Init(folder.path().string(), nullptr), TlmStatus::Success);

    RecordingLogger everything(Level::Trace);
    config->SetLogger(everything.logger);
    auto& sink = *everything.sink;
    // The load error comes from the executor, queued or written, whichever is first.
    auto loadError = [&] {
        for (const auto& [recordLevel, text] : sink.Records()) {
            // Only the level and the ending are compared, since the parser's own wording is not
            // fixed here.
            if (recordLevel == Level::Error && text.ends_with(", file: " + LoggersPath()))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(Eventually(loadError));
    int loaded = sink.Find(Level::Info, "Settings config loaded, file: " + SettingsPath());
    int level = sink.Find(Level::Debug, "  Log/LogLevel = debug");
    int one = sink.Find(Level::Debug, "  Log/List = 1");
    int two = sink.Find(Level::Debug, "  Log/List = 2");
    int loggersLoaded = sink.Find(Level::Info, "Loggers config loaded, file: " + LoggersPath());
    ASSERT_GE(loaded, 0);
    // These comparisons also prove that the lines exist: a missing one has index -1, which cannot
    // exceed a loaded index of 0 or more. The order of LogLevel and List between themselves is
    // left open.
    EXPECT_GT(level, loaded);
    EXPECT_GT(one, loaded);
    EXPECT_GT(two, one);
    EXPECT_GT(loggersLoaded, std::max(level, two));

    // Replayed to a logger at info, the dump lines are filtered out.
    config->SetLogger(nullptr);
    // The first Init's messages have already been written, so a second one is needed to fill the
    // queue.
    ASSERT_EQ(config->Init(folder.path().string(), nullptr), TlmStatus::Success);
    RecordingLogger infoOnly(Level::Info);
    config->SetLogger(infoOnly.logger);
    EXPECT_GE(infoOnly.sink->Find(Level::Info, "Settings config loaded, file: " + SettingsPath()), 0);
    EXPECT_EQ(infoOnly.sink->Find(Level::Debug, "  Log/LogLevel = debug"), -1);
}

TEST_F(TlmConfigTest, AReloadAtInfoLevelIsReportedWithoutADump) {
    WriteFile(SettingsPath(), "[Log]\nLogLevel = \"info\"\n");
    ASSERT_EQ(config->Init(folder.path().string(), nullptr), TlmStatus::Success);
    RecordingLogger recording(Level::Info);
    config->SetLogger(recording.logger);
    // The same storage object is kept across the rewrite, because it reloads itself and shows the
    // new value.
    auto settings = config->GetSettingsStorage();

    WriteFile(SettingsPath(), "[Log]\nLogLevel = \"warn\"\n");
    const std::string reloaded = "Settings config re-loaded, file: " + SettingsPath();
    // The rewrite may be seen in steps (emptied, then filled): wait for the new value.
    auto readsWarn = [&] {
        auto value = settings->ReadValue(sarvik::config::Key("Log/LogLevel", '/'));
        // During the rewrite the key may be absent or not convertible, so both are tested before
        // the comparison.
        return value && value->ToString() && *value->ToString() == "warn";
    };
    ASSERT_TRUE(Eventually(readsWarn));
    ASSERT_TRUE(Eventually([&] { return recording.sink->Find(Level::Info, reloaded) >= 0; }));
    // The text stops at the equals sign, so a dump of either the old or the new value would be
    // caught.
    EXPECT_FALSE(recording.sink->Contains("  Log/LogLevel ="));
}

}  // namespace
}  // namespace telemetry
