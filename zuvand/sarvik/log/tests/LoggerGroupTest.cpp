// Locale: the C locale (logger names and level words are ASCII).
#include "sarvik/log/LoggerGroup.h"

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "sarvik/config/TomlFileStorage.h"
#include "sarvik/config/testing/PausingStorage.h"
#include "sarvik/task/TaskExecutor.h"
#include "testing/Eventually.h"
#include "testing/Files.h"
#include "testing/LocaleScope.h"
#include "testing/TempFolder.h"

#include "sarvik/config/MemoryStorage.h"
#include "sarvik/config/MutableProxyStorage.h"
#include "sarvik/log/tests/RecordingSink.h"

namespace {

using namespace sarvik::log;
using sarvik::config::CreateMemoryStorage;
using sarvik::config::Key;
using sarvik::config::MemoryStorage;
using sarvik::config::Value;

// With '/' as the separator, the colons in a logger's name stay inside one key name.
Key K(const char* path) {
    return Key(path, '/');
}

// Each case gets a fresh storage, a recording sink and two loggers that have no sinks and no group
// yet. The cases create their groups themselves, since what is passed at creation is part of what
// they test.
class LoggerGroupTest : public ::testing::Test {
protected:
    // ASSERT_TRUE returns only from this helper: a failed write marks the case as failed but does
    // not stop it.
    void Store(const char* key, Value value) { ASSERT_TRUE(m_levels->WriteValue(K(key), value).has_value()); }

    std::shared_ptr<MemoryStorage> m_levels = CreateMemoryStorage({}, "loggers", {});
    std::shared_ptr<RecordingSink> m_sink = std::make_shared<RecordingSink>();
    std::shared_ptr<Logger> m_acl = CreateLogger("telemetry::AclMgr", {});
    std::shared_ptr<Logger> m_link = CreateLogger("ipc::link", {});
};

TEST_F(LoggerGroupTest, PerLoggerEntriesAreLevelWordsOnly) {
    // The same storage serves as the group's configuration, which holds DefaultLogLevel, and as
    // the source of the entries named after loggers.
    auto group = CreateLoggerGroup(Level::Info, m_levels, m_levels, {m_acl, m_link}, {m_sink});
    // Written after the group exists, so the level must follow the storage's change. It is checked
    // right away, because with this storage the reload is done when the write returns.
    Store("telemetry::AclMgr", Value("DEBUG"));
    EXPECT_EQ(m_acl->GetLevel(), Level::Debug);
    EXPECT_EQ(m_link->GetLevel(), Level::Info);
    EXPECT_TRUE(m_acl->ShouldLog(Level::Debug));

    struct Case {
        Value entry;
        Level level;
    };
    // Case does not matter, and "fatal" and "verbose" are other words for Panic and Trace. The
    // number 5 and "disabled" set no level. The last row comes after Audit, so Info there shows a
    // return to the group's default and not the previous level kept.
    const Case cases[] = {
        {Value(5), Level::Info},         {Value(" info"), Level::Info},    {Value("fatal"), Level::Panic},
        {Value("Warning"), Level::Warn}, {Value("verbose"), Level::Trace}, {Value("information"), Level::Info},
        {Value("audit"), Level::Audit},  {Value("disabled"), Level::Info},
    };
    for (const Case& c : cases) {
        Store("ipc::link", c.entry);
        EXPECT_EQ(m_link->GetLevel(), c.level) << c.entry.AsText();
    }
}

TEST_F(LoggerGroupTest, ForcedAndMaximumLevels) {
    Store("telemetry::AclMgr", Value("trace"));
    Store("ipc::link", Value("error"));
    auto group = CreateLoggerGroup(Level::Info, nullptr, m_levels, {m_acl, m_link}, {m_sink});
    // The maximum only cuts down: trace is lowered to Warn, while error is stricter already and
    // stays.
    group->SetMaxLogLevel(Level::Warn);
    EXPECT_EQ(m_acl->GetLevel(), Level::Warn);
    EXPECT_EQ(m_link->GetLevel(), Level::Error);
    // A forced level beats both the entries and the maximum, so Trace applies although the maximum
    // is still Warn.
    group->SetForcedLogLevel(Level::Trace);
    EXPECT_EQ(m_acl->GetLevel(), Level::Trace);
    EXPECT_EQ(m_link->GetLevel(), Level::Trace);
    // With both limits cleared the entries count again, and the first logger is back at its own
    // trace.
    group->SetForcedLogLevel(std::nullopt);
    group->SetMaxLogLevel(std::nullopt);
    EXPECT_EQ(m_acl->GetLevel(), Level::Trace);
    EXPECT_EQ(group->GetMaxLogLevel(), std::nullopt);
}

TEST_F(LoggerGroupTest, DefaultLevelEntryWinsUntilItChanges) {
    Store("DefaultLogLevel", Value("error"));
    // The proxy allows the storage to be exchanged underneath the group later on.
    auto proxy = sarvik::config::CreateMutableProxyStorage(m_levels, "", {});
    auto group = CreateLoggerGroup(Level::Info, proxy, nullptr, {m_acl}, {m_sink});
    EXPECT_EQ(m_acl->GetLevel(), Level::Info);  // the constructor does not read the entry

    Store("DefaultLogLevel", Value("warning"));
    EXPECT_EQ(group->GetDefaultLogLevel(), Level::Warn);
    EXPECT_EQ(m_acl->GetLevel(), Level::Warn);
    // While the entry holds a valid level, a default set in code does not take effect.
    group->SetDefaultLogLevel(Level::Debug);
    EXPECT_EQ(group->GetDefaultLogLevel(), Level::Warn);

    proxy->ChangeStorage(CreateMemoryStorage({}, "", {}));  // the entry is gone
    // Losing the entry changes no level by itself. It only frees the default, so that the next
    // SetDefaultLogLevel works.
    EXPECT_EQ(group->GetDefaultLogLevel(), Level::Warn);
    group->SetDefaultLogLevel(Level::Debug);
    EXPECT_EQ(m_acl->GetLevel(), Level::Debug);

    // Once detached, the group ignores the old storage, and the error written below has no effect.
    group->SetGroupConfigStorage(nullptr);
    EXPECT_EQ(group->GetGroupConfigStorage(), nullptr);
    Store("DefaultLogLevel", Value("error"));
    EXPECT_EQ(m_acl->GetLevel(), Level::Debug);
}

TEST_F(LoggerGroupTest, MembershipIsCounted) {
    auto group = CreateLoggerGroup(Level::Info, nullptr, nullptr, {}, {m_sink});
    group->AddLogger(m_acl);
    // The second add raises the count but does not attach the sink twice. It takes two removals
    // for the logger to leave, and a third one throws.
    group->AddLogger(m_acl);
    group->RemoveLogger(m_acl);
    EXPECT_TRUE(group->HasLogger(m_acl));
    EXPECT_EQ(m_acl->GetSinks().size(), 1u);
    group->RemoveLogger(m_acl);
    EXPECT_FALSE(group->HasLogger(m_acl));
    EXPECT_TRUE(m_acl->GetSinks().empty());
    EXPECT_THROW(group->RemoveLogger(m_acl), std::logic_error);

    auto other = CreateLoggerGroup(Level::Info, nullptr, nullptr, {m_link}, {});
    // A logger belongs to one group at a time. The refused add must leave no trace in this group's
    // count.
    EXPECT_THROW(group->AddLogger(m_link), std::logic_error);
    EXPECT_FALSE(group->HasLogger(m_link));
    other->RemoveLogger(m_link);  // counted once in the first group, so it leaves now
    EXPECT_FALSE(other->HasLogger(m_link));
    group->AddLogger(m_link);
    EXPECT_TRUE(group->HasLogger(m_link));
}

TEST_F(LoggerGroupTest, SinksReachEveryMember) {
    auto group = CreateLoggerGroup(Level::Info, nullptr, nullptr, {m_acl}, {});
    group->AddSink(m_sink);
    // Adding the same sink again changes nothing, so the record logged below arrives once and not
    // twice.
    group->AddSink(m_sink);
    EXPECT_EQ(group->GetSinks().size(), 1u);
    // A logger that joins later receives the sinks the group already has.
    group->AddLogger(m_link);
    EXPECT_EQ(m_link->GetSinks().size(), 1u);
    m_acl->Info(sarvik::SourceLocation(), "hello {}", 1);
    EXPECT_EQ(m_sink->Messages().size(), 1u);

    auto stranger = std::make_shared<RecordingSink>();
    m_acl->AddSink(stranger);
    group->RemoveSink(stranger);  // never the group's, still taken off its members
    EXPECT_EQ(m_acl->GetSinks().size(), 1u);
    group->RemoveSink(m_sink);
    EXPECT_TRUE(m_acl->GetSinks().empty());
    EXPECT_TRUE(group->GetSinks().empty());
}

TEST_F(LoggerGroupTest, MembersOfOneNameShareTheirEntry) {
    auto twin = CreateLogger("telemetry::AclMgr", {});
    // The entry differs from the loggers' name in case and still applies to both of them.
    Store("telemetry::aclmgr", Value("error"));
    auto group = CreateLoggerGroup(Level::Info, nullptr, m_levels, {m_acl, m_link, twin}, {m_sink});
    // The order is not the one passed in: ipc::link comes before the telemetry names, and the two
    // loggers of equal name keep the order in which they were given.
    const auto members = group->GetLoggers();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0], m_link);
    EXPECT_EQ(members[1], m_acl);
    EXPECT_EQ(members[2], twin);
    EXPECT_EQ(twin->GetLevel(), Level::Error);
    EXPECT_EQ(m_acl->GetLevel(), Level::Error);
}

TEST_F(LoggerGroupTest, DestructionReleasesMembers) {
    auto group = CreateLoggerGroup(Level::Info, nullptr, m_levels, {m_acl}, {m_sink});
    // This makes the count two. Destroying the group must release the logger all the same, without
    // a matching number of removals.
    group->AddLogger(m_acl);
    Store("telemetry::AclMgr", Value("debug"));
    group.reset();
    EXPECT_TRUE(m_acl->GetSinks().empty());
    // The active level drops to Disabled on release, while GetLevel keeps the last level the group
    // had set.
    EXPECT_EQ(m_acl->GetActiveLevel(), Level::Disabled);
    EXPECT_EQ(m_acl->GetLevel(), Level::Debug);
    Store("telemetry::AclMgr", Value("error"));  // no longer followed
    EXPECT_EQ(m_acl->GetLevel(), Level::Debug);
    // Joining a new group works only when the old one has let go completely.
    auto next = CreateLoggerGroup(Level::Info, nullptr, nullptr, {m_acl}, {});
    EXPECT_TRUE(next->HasLogger(m_acl));
}

TEST_F(LoggerGroupTest, NullLoggerOrSinkEndsTheProcess) {
    auto group = CreateLoggerGroup(Level::Info, nullptr, nullptr, {}, {});
    // EXPECT_DEATH runs the call in a child process, so the group here survives for the next
    // check. The pattern names HasLogger because the message for a null logger comes from there,
    // even when AddLogger is called.
    EXPECT_DEATH(group->AddLogger(nullptr), "HasLogger.*logger must not be nullptr");
    EXPECT_DEATH(group->AddSink(nullptr), "AddSink.*sink must not be nullptr");
}

// Two reloads overlap. The setter thread reads "error" and is held; meanwhile the change to
// "debug" is reloaded completely. When the first one goes on, it must drop its outdated "error"
// instead of applying it over Debug.
TEST_F(LoggerGroupTest, AnOlderReloadNeverUndoesANewerOne) {
    Store("DefaultLogLevel", Value("error"));
    auto pausing = std::make_shared<sarvik::config::testing::PausingStorage>(m_levels, K("DefaultLogLevel"));
    auto group = CreateLoggerGroup(Level::Info, pausing, pausing, {m_acl}, {m_sink});

    // Armed only after the group is built, so that no read during its creation can be the one that
    // pauses.
    pausing->Arm();
    // Trace as the maximum cuts nothing off, so the resulting level depends on the entry alone.
    std::thread setter([&] { group->SetMaxLogLevel(Level::Trace); });  // reads "error", then waits
    pausing->WaitUntilPaused();
    Store("DefaultLogLevel", Value("debug"));  // this event's reload runs to the end meanwhile
    EXPECT_EQ(m_acl->GetLevel(), Level::Debug);
    pausing->Resume();
    setter.join();

    // After the join both reloads are finished, so Debug here is the final state and not a passing
    // one.
    EXPECT_EQ(m_acl->GetLevel(), Level::Debug);
    EXPECT_EQ(group->GetDefaultLogLevel(), Level::Debug);
}

}  // namespace

namespace {

// Locale: en_US.UTF-8 for this case. The loggers file of a real configuration folder, watched
// on the default executor, serves both roles.
TEST(LoggerGroupFileTest, LevelsFollowAnEditOfTheLoggersFile) {
    zv::testing::LocaleScope locale(zv::testing::kUtf8Locale);
    zv::testing::TempFolder folder;
    const auto path = folder / "loggers.ini";
    zv::testing::WriteFile(path, "DefaultLogLevel = \"error\"\n");
    auto loggers = sarvik::config::OpenTomlFileStorage(path, nullptr, nullptr, sarvik::task::GetDefaultExecutor(), "",
                                                       sarvik::config::StorageFlag::ReadOnly);
    auto acl = CreateLogger("telemetry::AclMgr", {});
    auto link = CreateLogger("ipc::link", {});
    auto group = CreateLoggerGroup(Level::Info, nullptr, nullptr, {acl, link}, {std::make_shared<RecordingSink>()});
    // Unlike creation with a storage, setting the storages afterwards reads the default entry at
    // once, hence Error just below.
    group->SetGroupConfigStorage(loggers);
    group->SetLoggerConfigStorage(loggers);
    EXPECT_EQ(acl->GetLevel(), Level::Error);

    // The quotes around the logger's name are needed because a bare TOML key cannot contain
    // colons. The reload runs on the executor, so the levels are polled for.
    zv::testing::ReplaceFile(path, "DefaultLogLevel = \"warning\"\n\"telemetry::AclMgr\" = \"debug\"\n");
    ASSERT_TRUE(zv::testing::Eventually([&] { return acl->GetLevel() == Level::Debug; }));
    // This logger has no entry of its own and follows the new default.
    EXPECT_TRUE(zv::testing::Eventually([&] { return link->GetLevel() == Level::Warn; }));

    // The file was replaced above, and a write made before the watch is in place could go
    // unnoticed.
    ASSERT_TRUE(zv::testing::Eventually([&] { return zv::testing::IsWatchedByThisProcess(path); }));
    // The new content has neither a default nor an entry for the first logger, which therefore
    // leaves Debug.
    zv::testing::WriteFile(path, "\"ipc::link\" = \"TRACE\"\n");
    ASSERT_TRUE(zv::testing::Eventually([&] { return link->GetLevel() == Level::Trace; }));
    EXPECT_EQ(acl->GetLevel(), Level::Warn);  // the default stays what the file last said
}

}  // namespace
