// Locale: en_US.UTF-8. Real files in a temporary folder, watched on the default executor.
#include "sarvik/config/FileStorage.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "sarvik/config/Error.h"
#include "sarvik/config/JsonFileStorage.h"
#include "sarvik/config/PlistFileStorage.h"
#include "sarvik/config/TomlFileStorage.h"
#include "sarvik/config/TomlLoader.h"
#include "sarvik/config/tests/TestSupport.h"
#include "sarvik/task/TaskExecutor.h"
#include "testing/Eventually.h"
#include "testing/Files.h"
#include "testing/LocaleScope.h"
#include "testing/TempFolder.h"

namespace sarvik::config {
namespace {

using testing::K;
using testing::Texts;
using zv::testing::Eventually;

// What a file storage reported, in order, for tests to wait on.
class Reports {
public:
    // Connects after the storage has been opened, so reports start with the changes a test makes
    // later. The callbacks may run on another thread than the test's, which is why they go through
    // Add and its lock.
    void Attach(FileStorage& storage) {
        m_changed = storage.ConnectStorageEvent([this](StorageEvent) { Add("changed"); }).value();
        // The number of messages becomes part of the report text, so a load without warnings reads
        // "warnings:0" and one parse failure reads "errors:1".
        m_warnings = storage.ConnectLoadWarningsEvent([this](const std::vector<FileLoadMessage>& messages) {
            Add("warnings:" + std::to_string(messages.size()));
        });
        m_errors = storage.ConnectLoadErrorsEvent(
            [this](const std::vector<FileLoadMessage>& messages) { Add("errors:" + std::to_string(messages.size())); });
    }
    void Add(std::string report) {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(std::move(report));
    }
    // Hands over the list and empties it under one lock, so no report is lost between the two.
    // Afterwards Count starts from zero again, which lets the next step of a test wait for a count
    // of 1 once more.
    std::vector<std::string> Take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_reports, {});
    }
    std::size_t Count(const std::string& report) {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count(m_reports.begin(), m_reports.end(), report));
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_reports;
    // The connections are declared after the mutex and the list, so they are destroyed before the
    // data their callbacks use.
    SignalConnection m_changed;
    SignalConnection m_warnings;
    SignalConnection m_errors;
};

// The value under `key`, or an empty value when there is none.
Value ValueAt(Storage& storage, const char* key) {
    auto value = storage.ReadValue(K(key));
    return value ? *value : Value();
}

// Gives nothing both for a missing key and for a value of another type, so a polling test can call
// it while the file is absent or not yet loaded. Integers from TOML arrive as Int64.
std::optional<std::int64_t> ReadNumber(Storage& storage, const char* key) {
    auto value = storage.ReadValue(K(key));
    if (!value || value->GetType() != ValueType::Int64)
        return std::nullopt;
    return value->Get<ValueType::Int64>();
}

class FileStorageTest : public ::testing::Test {
protected:
    // The executor decides whether the file is followed: without one the storage changes only when
    // Reload is called.
    std::shared_ptr<TomlFileStorage> Open(bool watched) {
        return OpenTomlFileStorage(m_path, nullptr, nullptr, watched ? task::GetDefaultExecutor() : nullptr, "",
                                   StorageFlag::ReadOnly);
    }

    zv::testing::LocaleScope m_locale{zv::testing::kUtf8Locale};
    // The folder must stay declared before the path, whose initialiser reads it. Each test gets
    // its own folder, and the file does not exist until the test writes it.
    zv::testing::TempFolder m_folder;
    std::filesystem::path m_path = m_folder / "config.ini";
};

TEST_F(FileStorageTest, UnwatchedStorageLoadsOnce) {
    auto missing = Open(false);
    EXPECT_EQ(missing->GetName(), "TomlFileStorage");
    EXPECT_EQ(missing->GetPath(), m_path);
    EXPECT_EQ(missing->ReadValue(K("n")).error(), make_error_code(Error::NotFound));
    // A key that is absent gives NotFound even though the storage was opened read-only; ReadOnly
    // is the answer further down, where the key exists.
    EXPECT_EQ(missing->WriteValue(K("n"), Value(1)).error(), make_error_code(Error::NotFound));

    zv::testing::WriteFile(m_path, "n = 1\n");
    auto loaded = Open(false);
    EXPECT_EQ(ReadNumber(*loaded, "n"), 1);
    EXPECT_EQ(loaded->ReadValue(K("n"))->GetSourceName(), "<unknown>");
    EXPECT_EQ(loaded->WriteValue(K("n"), Value(2)).error(), make_error_code(Error::ReadOnly));
    zv::testing::WriteFile(m_path, "n = 2\n");
    // No executor was given, so the new content is seen only through this call.
    loaded->Reload();
    EXPECT_EQ(ReadNumber(*loaded, "n"), 2);
    // The first storage was opened before the file existed and was never reloaded, so it still
    // knows no key.
    EXPECT_EQ(missing->ReadValue(K("n")).error(), make_error_code(Error::NotFound));
}

// Each edit replaces the file whole; before the next one the test waits until the watch holds
// the new file (or, once it is gone, the folder), so no edit falls between a reload and the
// watch's move.
void Edit(const std::filesystem::path& path, std::string_view content) {
    zv::testing::ReplaceFile(path, content);
}
void AwaitWatched(const std::filesystem::path& path) {
    ASSERT_TRUE(Eventually([&] { return zv::testing::IsWatchedByThisProcess(path); }));
}

// Takes one watched storage through four states of its file: changed, unparsable, deleted and
// restored. Each step waits for the last report it expects, compares the whole list, and then
// waits for the watch before touching the file again.
TEST_F(FileStorageTest, FollowsEditsDeletionAndRestoration) {
    zv::testing::WriteFile(m_path, "[Log]\nLevel = \"debug\"\n");
    auto storage = Open(true);
    Reports reports;
    reports.Attach(*storage);
    ASSERT_EQ(storage->ReadValue(K("Log/Level")).value(), Value("debug"));

    Edit(m_path, "[Log]\nLevel = \"info\"\n");
    // The warnings report comes after "changed", so waiting for it means both are in the list when
    // Take runs. Waiting for "changed" could take the list one entry short.
    ASSERT_TRUE(Eventually([&] { return reports.Count("warnings:0") == 1; }));
    EXPECT_EQ(reports.Take(), (std::vector<std::string>{"changed", "warnings:0"}));
    EXPECT_EQ(storage->ReadValue(K("Log/Level")).value(), Value("info"));
    AwaitWatched(m_path);

    // Content that no longer parses: errors, and the last good values stay.
    Edit(m_path, "[Log\n");
    ASSERT_TRUE(Eventually([&] { return reports.Count("errors:1") == 1; }));
    // A failed load gives no "changed", since the values did not move.
    EXPECT_EQ(reports.Take(), (std::vector<std::string>{"errors:1"}));
    EXPECT_EQ(storage->ReadValue(K("Log/Level")).value(), Value("info"));
    AwaitWatched(m_path);

    // Deletion empties the storage without a message.
    std::filesystem::remove(m_path);
    // Deletion brings no warnings report, so "changed" is the one to wait for. The count can be
    // compared with 1 because the earlier Take calls emptied the list.
    ASSERT_TRUE(Eventually([&] { return reports.Count("changed") == 1; }));
    EXPECT_EQ(storage->ReadValue(K("Log/Level")).error(), make_error_code(Error::NotFound));
    EXPECT_EQ(reports.Take(), (std::vector<std::string>{"changed"}));
    AwaitWatched(m_folder.path());  // the watch has moved to the folder

    // Restoring the file reloads it: Changed, then the (empty) warnings.
    Edit(m_path, "[Log]\nLevel = \"trace\"\n");
    ASSERT_TRUE(Eventually([&] { return reports.Count("warnings:0") == 1; }));
    EXPECT_EQ(reports.Take(), (std::vector<std::string>{"changed", "warnings:0"}));
    EXPECT_EQ(storage->ReadValue(K("Log/Level")).value(), Value("trace"));
}

// The first edit swaps in a new file under the same name and the second writes into that file. A
// watch still holding the replaced file would miss the second edit, so the value would stay at 2.
TEST_F(FileStorageTest, FollowsAtomicReplacementAndLaterWrites) {
    zv::testing::WriteFile(m_path, "n = 1\n");
    auto storage = Open(true);
    Edit(m_path, "n = 2\n");
    ASSERT_TRUE(Eventually([&] { return ReadNumber(*storage, "n") == 2; }));
    AwaitWatched(m_path);
    zv::testing::WriteFile(m_path, "n = 3\n");  // in place, on the new file
    ASSERT_TRUE(Eventually([&] { return ReadNumber(*storage, "n") == 3; }));
}

TEST_F(FileStorageTest, FillsWhenAMissingFileIsCreated) {
    // The list and its mutex are declared before the storage, so they outlive it and the handler
    // that refers to them.
    std::vector<std::vector<std::string>> warnings;
    std::mutex mutex;
    auto storage = OpenTomlFileStorage(m_path,
                                       [&](const std::vector<FileLoadMessage>& messages) {
                                           std::lock_guard lock(mutex);
                                           warnings.push_back(Texts(messages));
                                       },
                                       nullptr, task::GetDefaultExecutor(), "Settings", {});
    EXPECT_EQ(storage->GetName(), "Settings");
    EXPECT_FALSE(storage->ReadValue(K("n")).has_value());
    zv::testing::ReplaceFile(m_path, "n = 7\nlist = [{ a = 1 }]\n");
    ASSERT_TRUE(Eventually([&] { return ReadNumber(*storage, "n") == 7; }));
    // The value can be visible before the handler has run, so seeing n = 7 is not enough and the
    // warning needs a wait of its own.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return !warnings.empty();
    }));
    // Declared after the storage, so this lock is released before the storage is destroyed and a
    // handler waiting for it can still finish.
    std::lock_guard lock(mutex);
    // An array holding a table has no value form, so only that key is dropped with a warning while
    // n from the same file loads. Comparing just the last entry leaves the number of loads open.
    EXPECT_EQ(warnings.back(), (std::vector<std::string>{"Failed to convert value for key list"}));
}

TEST_F(FileStorageTest, OtherFormatsOpenTheSameWay) {
    zv::testing::WriteFile(m_folder / "agent.json", R"({"Agent": {"Port": 8443}})");
    auto json = OpenJsonFileStorage(m_folder / "agent.json", nullptr, nullptr, nullptr, "", {});
    EXPECT_EQ(json->GetName(), "JsonFileStorage");
    // The JSON loader gives non-negative integers as unsigned 64-bit values, unlike TOML, so the
    // expected value has to name that type.
    EXPECT_EQ(json->ReadValue(K("Agent/Port")).value(), Value(std::uint64_t{8443}));

    zv::testing::WriteFile(m_folder / "extension.plist", "<plist><dict><key>Enabled</key><true/></dict></plist>");
    auto plist = OpenPlistFileStorage(m_folder / "extension.plist", nullptr, nullptr, task::GetDefaultExecutor(), "",
                                      StorageFlag::ReadOnly);
    EXPECT_EQ(plist->GetName(), "PlistFileStorage");
    EXPECT_EQ(plist->ReadValue(K("Enabled")).value(), Value(true));
    zv::testing::ReplaceFile(m_folder / "extension.plist", "<plist><dict><key>Enabled</key><false/></dict></plist>");
    ASSERT_TRUE(Eventually([&] { return ValueAt(*plist, "Enabled") == Value(false); }));
}

// A TOML storage whose first load, once it has read the file, waits for the test: a change of
// the file in that gap is loaded by the watch meanwhile, and then the first load finishes.
class HeldFirstLoadStorage final : public FileStorage {
public:
    explicit HeldFirstLoadStorage(std::filesystem::path path)
        : FileStorage(std::move(path), nullptr, nullptr, task::GetDefaultExecutor(), "", "HeldFirstLoad", {}) {}
    // The watch calls Load, which uses the mutex and flags of this class, so it is closed here
    // while they and the override still exist. Leaving it to the base class would be too late.
    ~HeldFirstLoadStorage() override { CloseWatch(); }

    // Reads the file before taking the lock, so the first caller already holds the old content
    // when it stops. The wait gives up the mutex, so a second Load on another thread gets through:
    // it finds m_loads at 1 and returns at once.
    expected<FileLoadResult, FileLoadError> Load(const std::filesystem::path& path) override {
        auto result = LoadTomlFile(path);
        std::unique_lock lock(m_mutex);
        if (m_loads++ == 0) {
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        }
        return result;
    }
    // Returns once the first load has read the file, also when that happened before this call,
    // because the flag is checked under the lock.
    void WaitUntilHeld() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held; });
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    // Serves both waits, for the hold and for the release; each checks its own flag, so a wake-up
    // meant for the other does no harm.
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
    int m_loads = 0;
};

// Overlaps two loads: the first has read n = 1 and is held, the watch loads n = 2, and then the
// first finishes with its older result. That result must be dropped, so the value stays 2.
TEST_F(FileStorageTest, AnOlderLoadNeverReplacesANewerOne) {
    zv::testing::WriteFile(m_path, "n = 1\n");
    auto storage = std::make_shared<HeldFirstLoadStorage>(m_path);
    std::thread first([&] { storage->Reload(); });
    storage->WaitUntilHeld();  // the first load has read n = 1
    zv::testing::WriteFile(m_path, "n = 2\n");
    // The outcome is kept and checked only after the join. An assertion that returned here would
    // leave the first load held and destroy a joinable thread, which ends the program.
    const bool newerLoaded = Eventually([&] { return ReadNumber(*storage, "n") == 2; });
    storage->Release();
    first.join();
    EXPECT_TRUE(newerLoaded);
    EXPECT_EQ(ReadNumber(*storage, "n"), 2);
}

TEST_F(FileStorageTest, FinalValueEqualsTheFileAfterRewritesDuringOpen) {
    for (int round = 0; round < 10; ++round) {
        // Resets the file for each round; otherwise the 60 left by the round before would satisfy
        // the final check without any edit being followed.
        zv::testing::WriteFile(m_path, "n = 0\n");
        std::atomic<bool> stop{false};
        constexpr int kLast = 60;
        std::thread writer([&] {
            // In place: a rename between the watch's callback and its new watch could go unseen.
            for (int n = 1; n <= kLast; ++n)
                zv::testing::WriteFile(m_path, "n = " + std::to_string(n) + "\n");
        });
        // Opens while the writer is running, so edits can fall before, during or after the first
        // load and the start of the watch.
        auto storage = Open(true);
        // Reads all through the reloads, so that reading and replacing the values overlap.
        std::thread reader([&] {
            while (!stop)
                (void)ReadNumber(*storage, "n");
        });
        writer.join();
        // Does not return on failure, so the reader is always stopped and joined. Intermediate
        // numbers may be skipped; only the last one, 60, has to arrive.
        EXPECT_TRUE(Eventually([&] { return ReadNumber(*storage, "n") == kLast; })) << "round " << round;
        stop = true;
        reader.join();
    }
}

}  // namespace
}  // namespace sarvik::config
