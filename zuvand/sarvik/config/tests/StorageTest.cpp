// Locale: the C locale (keys and values here are ASCII).
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sarvik/config/tests/TestSupport.h"

#include "sarvik/config/Error.h"
#include "sarvik/config/MemoryStorage.h"
#include "sarvik/config/MutableProxyStorage.h"
#include "testing/Eventually.h"

namespace sarvik::config {
namespace {

using testing::K;

const std::error_code kNotFound = make_error_code(Error::NotFound);

std::vector<std::string> ChildPaths(Storage& storage, const Key& parent) {
    std::vector<std::string> paths;
    auto it = storage.Iterate(parent);
    EXPECT_TRUE(it.has_value());
    for (; *it != storage.end(); ++*it)
        paths.emplace_back((*it)->first.GetPath());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Counts the events a storage emits.
struct EventCounter {
    explicit EventCounter(Storage& storage)
        : connection(storage
                         .ConnectStorageEvent([this](StorageEvent event) {
                             EXPECT_EQ(event, StorageEvent::Changed);
                             ++count;
                         })
                         .value()) {}
    int count = 0;
    SignalConnection connection;
};

TEST(MemoryStorageTest, IteratesDirectChildrenOnly) {
    auto storage = CreateMemoryStorage(
        {{K("a"), Value(1)}, {K("b/c"), Value(2)}, {K("b/d"), Value(3)}, {K("log/Level"), Value(4)}}, "", {});
    EXPECT_EQ(storage->GetName(), "MemoryStorage");
    EXPECT_EQ(ChildPaths(*storage, Key()), (std::vector<std::string>{"a"}));
    EXPECT_EQ(ChildPaths(*storage, K("b")), (std::vector<std::string>{"b/c", "b/d"}));
    EXPECT_TRUE(ChildPaths(*storage, K("absent")).empty());
    EXPECT_TRUE(ChildPaths(*storage, K("Log")).empty());              // segments compare with case
    EXPECT_EQ(storage->ReadValue(K("LOG/LEVEL")).value(), Value(4));  // keys do not
    EXPECT_EQ(storage->ReadValue(K("b")).error(), kNotFound);
}

TEST(MemoryStorageTest, WritesKeepTheFirstSpellingAndTakeTheSource) {
    auto storage = CreateMemoryStorage({}, "Settings", {});
    EventCounter events(*storage);
    auto other = CreateMemoryStorage({}, "Other", {});
    ASSERT_TRUE(storage->WriteValue(K("Log/Level"), Value("debug", other)).has_value());
    ASSERT_TRUE(storage->WriteValue(K("LOG/level"), Value("info")).has_value());
    EXPECT_EQ(events.count, 2);
    EXPECT_EQ(ChildPaths(*storage, K("Log")), (std::vector<std::string>{"Log/Level"}));
    const Value read = storage->ReadValue(K("log/level")).value();
    EXPECT_EQ(read, Value("info"));
    EXPECT_EQ(read.GetSourceName(), "Settings");
}

TEST(MemoryStorageTest, ReadOnlyRefusesWritesSilently) {
    auto storage = CreateMemoryStorage({{K("a"), Value(1)}}, "", StorageFlag::ReadOnly);
    EventCounter events(*storage);
    EXPECT_TRUE(storage->IsReadOnly());
    EXPECT_EQ(storage->WriteValue(K("a"), Value(2)).error(), make_error_code(Error::ReadOnly));
    EXPECT_EQ(storage->ReadValue(K("a")).value(), Value(1));
    EXPECT_EQ(events.count, 0);
}

TEST(MemoryStorageTest, IteratorKeepsTheStorageAlive) {
    auto storage = CreateMemoryStorage({{K("a"), Value(1)}}, "", {});
    auto it = storage->Iterate(Key()).value();
    const StorageIterator end = storage->end();
    storage.reset();
    ASSERT_NE(it, end);
    EXPECT_EQ(it->second, Value(1));
    ++it;
    EXPECT_EQ(it, end);
}

TEST(MutableProxyStorageTest, ForwardsToTheCurrentStorage) {
    auto proxy = CreateMutableProxyStorage(nullptr, "", {});
    EXPECT_EQ(proxy->GetName(), "MutableProxyStorage");
    EventCounter events(*proxy);
    EXPECT_EQ(proxy->ReadValue(K("a")).error(), kNotFound);
    EXPECT_EQ(proxy->WriteValue(K("a"), Value(1)).error(), kNotFound);
    EXPECT_EQ(proxy->Iterate(Key()).error(), kNotFound);

    auto first = CreateMemoryStorage({{K("a"), Value(1)}}, "First", {});
    proxy->ChangeStorage(first);
    EXPECT_EQ(events.count, 1);
    EXPECT_EQ(proxy->ReadValue(K("a")).value(), Value(1));
    ASSERT_TRUE(proxy->WriteValue(K("b"), Value(2)).has_value());
    EXPECT_EQ(events.count, 2);
    EXPECT_EQ(first->ReadValue(K("b")).value().GetSourceName(), "First");
    EXPECT_EQ(ChildPaths(*proxy, Key()), (std::vector<std::string>{"a", "b"}));

    auto second = CreateMemoryStorage({}, "Second", StorageFlag::ReadOnly);
    proxy->ChangeStorage(second);
    EXPECT_EQ(events.count, 3);
    ASSERT_TRUE(first->WriteValue(K("c"), Value(3)).has_value());
    EXPECT_EQ(events.count, 3);  // the old storage no longer reaches subscribers
    EXPECT_EQ(proxy->WriteValue(K("a"), Value(1)).error(), make_error_code(Error::ReadOnly));

    proxy->ChangeStorage(second);
    proxy->ChangeStorage(nullptr);
    EXPECT_EQ(events.count, 5);
    EXPECT_EQ(proxy->ReadValue(K("a")).error(), kNotFound);
}

TEST(MutableProxyStorageTest, SubscriberMayReadThroughTheProxyDuringAnEvent) {
    auto memory = CreateMemoryStorage({}, "", {});
    auto proxy = CreateMutableProxyStorage(memory, "", {});
    std::vector<int> seen;
    auto connection = proxy->ConnectStorageEvent([&](StorageEvent) {
        auto value = proxy->ReadValue(K("n"));
        seen.push_back(value ? value->ToInt32().value() : -1);
    });
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE(memory->WriteValue(K("n"), Value(7)).has_value());
    proxy->ChangeStorage(nullptr);
    EXPECT_EQ(seen, (std::vector<int>{7, -1}));
}

// One thread forwards an event whose subscriber reads through the proxy while another thread
// changes the proxy's storage: the change waits for the forward, which must not wait for it.
TEST(MutableProxyStorageTest, ChangeWhileASubscriberReadsThroughTheProxyCompletes) {
    auto first = CreateMemoryStorage({}, "", {});
    auto proxy = CreateMutableProxyStorage(first, "", {});
    std::mutex mutex;
    std::condition_variable signalled;
    bool inCallback = false;
    bool changing = false;
    auto connection = proxy
                          ->ConnectStorageEvent([&](StorageEvent) {
                              {
                                  std::unique_lock lock(mutex);
                                  if (inCallback)
                                      return;  // only the forwarded write
                                  inCallback = true;
                                  signalled.notify_all();
                                  signalled.wait(lock, [&] { return changing; });
                              }
                              std::this_thread::yield();
                              (void)proxy->ReadValue(K("a"));
                          })
                          .value();

    std::atomic<int> finished{0};
    std::thread writer([&] {
        (void)first->WriteValue(K("a"), Value(1));
        ++finished;
    });
    {
        std::unique_lock lock(mutex);
        signalled.wait(lock, [&] { return inCallback; });
    }
    std::thread changer([&] {
        {
            std::lock_guard lock(mutex);
            changing = true;
            signalled.notify_all();
        }
        proxy->ChangeStorage(nullptr);
        ++finished;
    });
    if (!zv::testing::Eventually([&] { return finished == 2; })) {
        ADD_FAILURE() << "the change and the forward wait for each other";
        std::abort();
    }
    writer.join();
    changer.join();
}

TEST(StorageTest, BaseAnswersUnsupported) {
    struct Bare final : Storage {
        Bare() : Storage("", "Bare", {}) {}
    };
    auto bare = std::make_shared<Bare>();
    const auto unsupported = make_error_code(Error::UnsupportedStorageOperation);
    EXPECT_EQ(bare->GetName(), "Bare");
    EXPECT_EQ(bare->ReadValue(K("a")).error(), unsupported);
    EXPECT_EQ(bare->WriteValue(K("a"), Value(1)).error(), unsupported);
    EXPECT_EQ(bare->Iterate(Key()).error(), unsupported);
    EXPECT_EQ(bare->ConnectStorageEvent([](StorageEvent) {}).error(), unsupported);
}

}  // namespace
}  // namespace sarvik::config
