// Locale: the C locale (all keys and values here are ASCII).
#include "sarvik/config/StorageWatcher.h"

#include <cmath>

#include <gtest/gtest.h>

#include "sarvik/config/tests/TestSupport.h"

#include "sarvik/config/MemoryStorage.h"
#include "sarvik/config/MutableProxyStorage.h"
#include "sarvik/config/OptionStorage.h"

namespace sarvik::config {
namespace {

using testing::K;

// Each test changes a storage and then reads m_reports, where the callback set up by Watch stores
// every report in order. The starting storage holds A = 1, so A has a value before anything is
// written.
class StorageWatcherTest : public ::testing::Test {
protected:
    void Watch(std::shared_ptr<Storage> storage, std::vector<Key> keys) {
        m_watcher = CreateStorageWatcher(std::move(storage), std::move(keys));
        m_connection =
            m_watcher->ConnectWatchEvent([this](const WatchedValues& changed) { m_reports.push_back(changed); })
                .value();
    }

    std::shared_ptr<MemoryStorage> m_storage = CreateMemoryStorage({{K("A"), Value(1)}}, "", {});
    std::shared_ptr<StorageWatcher> m_watcher;
    SignalConnection m_connection;
    std::vector<WatchedValues> m_reports;
};

TEST_F(StorageWatcherTest, ReportsOnlyWhatChangedInKeyListOrder) {
    // B is listed twice and ahead of A, and has no value yet. The write to C below is only a
    // trigger, since C is not watched.
    Watch(m_storage, {K("B"), K("A"), K("B")});
    EXPECT_TRUE(m_reports.empty());  // nothing is read before the first event

    ASSERT_TRUE(m_storage->WriteValue(K("C"), Value(0)).has_value());
    ASSERT_EQ(m_reports.size(), 1u);
    // The first event reports A although nobody wrote it, because no earlier value is known for
    // it. B is absent, which counts as unchanged.
    EXPECT_EQ(m_reports[0], (WatchedValues{{K("A"), Value(1)}}));

    ASSERT_TRUE(m_storage->WriteValue(K("C"), Value(1)).has_value());
    EXPECT_EQ(m_reports.size(), 1u);

    ASSERT_TRUE(m_storage->WriteValue(K("B"), Value("b")).has_value());
    ASSERT_EQ(m_reports.size(), 2u);
    // A key listed twice is reported twice, so the report has one entry per place in the key list.
    EXPECT_EQ(m_reports[1], (WatchedValues{{K("B"), Value("b")}, {K("B"), Value("b")}}));

    // The same number in another type counts as a change.
    ASSERT_TRUE(m_storage->WriteValue(K("A"), Value(std::int64_t{1})).has_value());
    ASSERT_EQ(m_reports.size(), 3u);
    EXPECT_EQ(m_reports[2], (WatchedValues{{K("A"), Value(std::int64_t{1})}}));
}

TEST_F(StorageWatcherTest, ReportsAKeyThatGoesAwayOnce) {
    auto values = CreateMemoryStorage({{K("A"), Value(1)}}, "", StorageFlag::ReadOnly);
    auto proxy = CreateMutableProxyStorage(values, "", {});
    Watch(proxy, {K("A")});
    // Setting the same storage again still raises an event, and that event delivers the first
    // report, A = 1.
    proxy->ChangeStorage(values);
    ASSERT_EQ(m_reports.size(), 1u);

    proxy->ChangeStorage(CreateMemoryStorage({}, "", {}));
    ASSERT_EQ(m_reports.size(), 2u);
    ASSERT_EQ(m_reports[1].size(), 1u);
    // A key that disappears is reported with an empty value.
    EXPECT_TRUE(m_reports[1][0].second.IsEmpty());

    // Without any storage A is still missing, as it was before, so no further report comes.
    proxy->ChangeStorage(nullptr);
    EXPECT_EQ(m_reports.size(), 2u);

    // Same data from a new snapshot is not a change after it came back.
    proxy->ChangeStorage(CreateMemoryStorage({{K("A"), Value(1)}}, "", {}));
    proxy->ChangeStorage(CreateMemoryStorage({{K("A"), Value(1)}}, "", {}));
    // Only the first of the two snapshots adds a report, as it brings A back. The second holds an
    // equal value, so the count stops at 3.
    EXPECT_EQ(m_reports.size(), 3u);
}

TEST_F(StorageWatcherTest, NanIsAlwaysAChange) {
    // This write comes before Watch and so gives no report. Both later writes go to an unwatched
    // key, yet each reports N, because NaN is unequal even to itself.
    ASSERT_TRUE(m_storage->WriteValue(K("N"), Value(std::nan(""))).has_value());
    Watch(m_storage, {K("N")});
    ASSERT_TRUE(m_storage->WriteValue(K("other"), Value(0)).has_value());
    ASSERT_TRUE(m_storage->WriteValue(K("other"), Value(1)).has_value());
    EXPECT_EQ(m_reports.size(), 2u);
}

TEST_F(StorageWatcherTest, OverOptionsComparesCheckedValues) {
    static constexpr options::DeclareOption<int> kFiles{"Files", 5, 1, 30};
    auto options = CreateOptionStorage(m_storage, "", {});
    options->Define(kFiles);
    Watch(options, {kFiles});
    // An array cannot be read as an int, so the option yields its default, 5, and that is what
    // gets reported.
    ASSERT_TRUE(m_storage->WriteValue(K("Files"), Value(Array{})).has_value());
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0], (WatchedValues{{K("Files"), Value(5)}}));
    // Another unusable value gives the same default: no report.
    ASSERT_TRUE(m_storage->WriteValue(K("Files"), Value("many")).has_value());
    EXPECT_EQ(m_reports.size(), 1u);
    ASSERT_TRUE(m_storage->WriteValue(K("Files"), Value(50)).has_value());
    ASSERT_EQ(m_reports.size(), 2u);
    // 50 lies above the option's upper limit, so the watcher sees 30, not the stored number.
    EXPECT_EQ(m_reports[1], (WatchedValues{{K("Files"), Value(30)}}));
}

}  // namespace
}  // namespace sarvik::config
