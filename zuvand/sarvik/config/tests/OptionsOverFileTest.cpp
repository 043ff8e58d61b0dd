// Locale: en_US.UTF-8. Option storages and watchers over TOML file storages on real files,
// watched on the default executor.
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "sarvik/config/OptionStorage.h"
#include "sarvik/config/StorageWatcher.h"
#include "sarvik/config/TomlFileStorage.h"
#include "sarvik/config/tests/TestSupport.h"
#include "sarvik/task/TaskExecutor.h"
#include "testing/Eventually.h"
#include "testing/Files.h"
#include "testing/LocaleScope.h"
#include "testing/TempFolder.h"

namespace sarvik::config {
namespace {

using testing::K;
using zv::testing::Eventually;

inline constexpr options::DeclareOption<int> kSessionMaxNumFiles{"SessionLog/MaxNumFiles", 5, 1, 30};
inline constexpr options::DeclareOption<const char*, 3> kLogLevel{"Log/LogLevel", "info", std::nullopt, std::nullopt,
                                                                  std::array<const char*, 3>{"info", "debug", "error"}};
inline constexpr options::DeclareOption<bool> kEnabled{"SessionLog/Enabled", true};

class OptionsOverFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        zv::testing::WriteFile(m_path, "[Log]\nLogLevel = \"debug\"\n");
        m_settings = OpenTomlFileStorage(m_path, nullptr, nullptr, task::GetDefaultExecutor(), "Settings",
                                         StorageFlag::ReadOnly);
        m_options = CreateOptionStorage(m_settings, "TlmLogMgr", {});
        m_options->Define(kSessionMaxNumFiles);
        m_options->Define(kLogLevel);
        m_options->Define(kEnabled);
        m_validation = m_options
                           ->ConnectValidationEvent([this](const Key&, const Value&, const PlatformString& message) {
                               std::lock_guard lock(m_mutex);
                               m_messages.push_back(message);
                           })
                           .value();
    }

    std::vector<std::string> Messages() {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

    zv::testing::LocaleScope m_locale{zv::testing::kUtf8Locale};
    zv::testing::TempFolder m_folder;
    std::filesystem::path m_path = m_folder / "config.ini";
    std::shared_ptr<TomlFileStorage> m_settings;
    std::shared_ptr<OptionStorage> m_options;
    SignalConnection m_validation;
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

// Values from files carry no source storage, so the messages name none.
TEST_F(OptionsOverFileTest, EditedValuesAreClampedAndCheckedWithTheirMessages) {
    EXPECT_EQ(m_options->ReadValue(kLogLevel), "debug");
    EXPECT_EQ(m_options->ReadValue(kSessionMaxNumFiles), 5);

    zv::testing::ReplaceFile(m_path, "[Log]\nLogLevel = \"ERROR\"\n[SessionLog]\nMaxNumFiles = 0\n");
    ASSERT_TRUE(Eventually([&] { return m_options->ReadValue(kSessionMaxNumFiles) == 1; }));
    EXPECT_EQ(m_options->ReadValue(kLogLevel), "ERROR");
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back(),
              "Option SessionLog/MaxNumFiles set by <unknown> has invalid value 0, setting to minimum value 1");

    ASSERT_TRUE(Eventually([&] { return zv::testing::IsWatchedByThisProcess(m_path); }));
    zv::testing::ReplaceFile(m_path, "[Log]\nLogLevel = \"loud\"\n[SessionLog]\nMaxNumFiles = 12\n");
    ASSERT_TRUE(Eventually([&] { return m_options->ReadValue(kSessionMaxNumFiles) == 12; }));
    EXPECT_EQ(m_options->ReadValue(kLogLevel), "info");
    EXPECT_EQ(Messages().back(),
              "Option Log/LogLevel set by <unknown> has invalid value \"loud\", expected one of \"info\", \"debug\", "
              "\"error\"");
}

TEST_F(OptionsOverFileTest, WatcherReportsExactlyTheChangedKeysOncePerChange) {
    auto watcher = CreateStorageWatcher(m_options, {kLogLevel, kSessionMaxNumFiles, kEnabled});
    std::mutex mutex;
    std::vector<WatchedValues> reports;
    auto connection = watcher
                          ->ConnectWatchEvent([&](const WatchedValues& changed) {
                              std::lock_guard lock(mutex);
                              reports.push_back(changed);
                          })
                          .value();
    auto reportCount = [&] {
        std::lock_guard lock(mutex);
        return reports.size();
    };

    auto edit = [this](std::string_view content) { zv::testing::ReplaceFile(m_path, content); };
    auto awaitWatched = [this] {
        ASSERT_TRUE(Eventually([&] { return zv::testing::IsWatchedByThisProcess(m_path); }));
    };

    edit("[Log]\nLogLevel = \"debug\"\n[SessionLog]\nMaxNumFiles = 3\n");
    ASSERT_TRUE(Eventually([&] { return reportCount() == 1; }));
    {
        std::lock_guard lock(mutex);
        // The first report names every key with a value: the checked options.
        EXPECT_EQ(reports[0], (WatchedValues{{K("Log/LogLevel"), Value("debug")},
                                             {K("SessionLog/MaxNumFiles"), Value(3)},
                                             {K("SessionLog/Enabled"), Value(true)}}));
    }

    awaitWatched();
    edit("[Log]\nLogLevel = \"debug\"\n[SessionLog]\nMaxNumFiles = 99\n");
    ASSERT_TRUE(Eventually([&] { return reportCount() == 2; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(reports[1], (WatchedValues{{K("SessionLog/MaxNumFiles"), Value(30)}}));
    }

    // 40 is clamped to the same 30: nothing to report. The next real change is reported alone.
    awaitWatched();
    edit("[Log]\nLogLevel = \"debug\"\n[SessionLog]\nMaxNumFiles = 40\n");
    ASSERT_TRUE(Eventually([&] {
        return m_settings->ReadValue(K("SessionLog/MaxNumFiles")).value_or(Value()) == Value(std::int64_t{40});
    }));
    awaitWatched();
    edit("[Log]\nLogLevel = \"error\"\n[SessionLog]\nMaxNumFiles = 40\n");
    ASSERT_TRUE(Eventually([&] { return reportCount() == 3; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(reports[2], (WatchedValues{{K("Log/LogLevel"), Value("error")}}));
}

TEST_F(OptionsOverFileTest, ValueReadAfterTheLastRewriteEqualsTheFile) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop)
                (void)m_options->ReadValue(kSessionMaxNumFiles);
        });
    }
    constexpr int kLast = 29;
    for (int round = 0; round < 3; ++round) {
        for (int n = 1; n <= kLast; ++n)
            zv::testing::WriteFile(m_path, "[SessionLog]\nMaxNumFiles = " + std::to_string(n) + "\n");
        EXPECT_TRUE(Eventually([&] { return m_options->ReadValue(kSessionMaxNumFiles) == kLast; }));
        zv::testing::WriteFile(m_path, "[SessionLog]\nMaxNumFiles = 2\n");
        EXPECT_TRUE(Eventually([&] { return m_options->ReadValue(kSessionMaxNumFiles) == 2; }));
    }
    stop = true;
    for (auto& reader : readers)
        reader.join();
}

}  // namespace
}  // namespace sarvik::config
