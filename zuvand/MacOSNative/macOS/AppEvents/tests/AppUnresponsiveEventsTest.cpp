/*
 * Tests the source of unresponsive-app events end to end: it reads console logins from a login
 * log, loads or unloads an agent for those users through launchctl, and turns posted notifications
 * into callbacks. The log, the passwd file, the socket and a recording launchctl all live in a
 * temporary folder. Work runs on queues, so a test drains them before it looks at launches, and
 * waits for events that the callback collects in a shared list. Posts under other user ids come
 * from child processes, which needs the tests to run as root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <tuple>

#include "MacOSNative/macOS/AppEvents/AppUnresponsiveEvents.h"
#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/testing/FixtureProgram.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "platform/dispatch/Sync.h"
#include "testing/Eventually.h"
#include "testing/FileOpens.h"
#include "testing/Files.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

using platform::plist::PropertyArray;
using platform::plist::PropertyDictionary;
using platform::plist::PropertyValue;
// pid, application, appPath, user, version, publisher, duration
using Event = std::tuple<std::uint32_t, std::string, std::string, std::string, std::string, std::string, std::uint64_t>;

// Shared by the tests of this file, since CollectEvent receives nothing but the event. The fixture
// empties the list before each test.
std::mutex mutex;
std::vector<Event> events;
void CollectEvent(const app_unresponsive_event_t* event) {
    std::lock_guard guard(mutex);
    events.emplace_back(event->pid, event->application, event->appPath, event->user, event->version, event->publisher,
                        event->duration);
}

class AppUnresponsiveEventsTest : public ::testing::Test {
protected:
    AppUnresponsiveEventsTest() {
        {
            std::lock_guard guard(mutex);
            events.clear();
        }
        chmod(folder.path().c_str(), 0755);  // posters of other users reach the socket inside
        // The ids that logins are matched to. Dave is left out on purpose: a test logs him in to
        // show that a name without an id starts no launch.
        folder.Write("passwd",
                     "root:x:0:0::/root:/bin/sh\nada:x:1001:1001::/home/ada:/bin/sh\n"
                     "bob:x:1002:1002::/home/bob:/bin/sh\ncarol:x:1003:1003::/home/carol:/bin/sh\n");
        // The log has to exist before the first Login, because updwtmpx appends to a file and does
        // not create one.
        std::ofstream{folder / "wtmp"};
    }

    // Appends one record to the login log. The entry starts zeroed and these fields need no
    // closing zero when full, so strncpy with the whole field size fits them.
    void Login(short type, const char* user, const char* line = "console", const char* id = "") const {
        utmpx entry{};
        entry.ut_type = type;
        std::strncpy(entry.ut_user, user, sizeof entry.ut_user);
        std::strncpy(entry.ut_line, line, sizeof entry.ut_line);
        std::strncpy(entry.ut_id, id, sizeof entry.ut_id);
        updwtmpx((folder / "wtmp").c_str(), &entry);
    }
    // A logout as Linux writes it: no user name, the line and id of the login it ends.
    void Logout(const char* line, const char* id) const { Login(DEAD_PROCESS, "", line, id); }
    // Everything but the agent's plist points into the temporary folder; the plist path shows up
    // again as the last argument of each recorded run.
    AppUnresponsiveEvents::Paths MakePaths() const {
        AppUnresponsiveEvents::Paths paths;
        paths.notificationSocket = folder / "notifications";
        paths.launchctl = launchctl.path().string();
        paths.uiEventsService = "/Library/LaunchAgents/com.kv7.zuvan.RivOVIvazir.plist";
        paths.loginLog = folder / "wtmp";
        paths.passwordFile = folder / "passwd";
        return paths;
    }
    std::shared_ptr<AppUnresponsiveEvents> Make() const {
        return std::make_shared<AppUnresponsiveEvents>(MakePaths(), target);
    }
    // Waits for queued work by running empty blocks behind it. The execQueue goes first, so that
    // launches it hands over are already on the launchQueue when that is waited for; the second
    // pass there covers blocks queued by those of the first. syncOn returns an error, so false
    // means that the block ran.
    static void Drain(const AppUnresponsiveEvents& source) {
        ASSERT_FALSE(platform::dispatch::syncOn(*source.execQueue(), [] {}));
        ASSERT_FALSE(platform::dispatch::syncOn(*source.launchQueue(), [] {}));
        ASSERT_FALSE(platform::dispatch::syncOn(*source.launchQueue(), [] {}));
    }
    // The launchctl runs since the last look, sorted.
    std::vector<std::vector<std::string>> Runs() {
        auto runs = launchctl.takeRuns();
        std::sort(runs.begin(), runs.end());
        return runs;
    }
    // The arguments expected for one user. The inner /bin/launchctl is only text here: the
    // recording program notes it and does not run it.
    static std::vector<std::string> Control(const char* uid, const char* verb) {
        return {"asuser", uid, "/bin/launchctl", verb, "-w", "/Library/LaunchAgents/com.kv7.zuvan.RivOVIvazir.plist"};
    }
    // Hands out a copy, so the tests can compare it without holding the mutex.
    static std::vector<Event> Events() {
        std::lock_guard guard(mutex);
        return events;
    }
    std::vector<std::string> Lines(std::string_view prefix) const {
        const auto lines = log.texts();
        std::vector<std::string> found;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                     [&](const std::string& line) { return line.starts_with(prefix); });
        return found;
    }
    // Posts the events as the agent would (as this process's user: root).
    std::error_code Post(const std::optional<PropertyValue>& userInfo) const {
        return platform::notify::postDistributedNotification(folder / "notifications", "AppUnresponsiveNotification",
                                                             "com.zuvand.RivOVIvazir", userInfo);
    }
    // Posts as another user, from a child process: its exit code, 3 when it could not become the
    // user and 4 when the post failed.
    int PostAs(uid_t uid, const PropertyValue& userInfo) const {
        return zv::testing::RunInChild([&] {
                   if (::setuid(uid) != 0) {
                       std::_Exit(3);
                   }
                   std::_Exit(Post(userInfo) ? 4 : 0);
               })
            .exitCode;
    }
    // A short payload that is accepted: version and publisher are left out and reach the callback
    // as empty text.
    static PropertyValue AnEvent() {
        return Info({{{"pid", "1"}, {"duration", "1"}, {"application", "A"}, {"user", "u"}, {"appPath", "/a"}}});
    }
    // Builds the payload as a dictionary whose key events holds an array of dictionaries. Each
    // value is text, numbers included, because that is the form the source accepts; an empty list
    // gives an empty array.
    static PropertyValue Info(const std::vector<std::map<std::string, std::string>>& list) {
        PropertyArray items;
        for (const auto& values : list) {
            PropertyDictionary entry;
            for (const auto& [key, value] : values) {
                entry.set(key, PropertyValue(value));
            }
            items.push_back(PropertyValue(std::move(entry)));
        }
        PropertyDictionary info;
        info.set("events", PropertyValue(std::move(items)));
        return PropertyValue(std::move(info));
    }

    testing::LogCapture log;
    // Has to stand before launchctl, which is built inside this folder: members are initialised in
    // the order they are declared.
    zv::testing::TempFolder folder;
    // Records its arguments; exits 5 once set to fail.
    testing::FixtureProgram launchctl{folder / "bin", "launchctl"};
    // The queue given to the source for its callbacks. Waiting on it after an expected event shows
    // whether a further one was about to follow.
    std::shared_ptr<platform::dispatch::Queue> target = platform::dispatch::makeSerialQueue("target");
};

TEST_F(AppUnresponsiveEventsTest, ConstructionUnloadsTheAgentOfEveryConsoleUserSinceBoot) {
    // Of these records only ada remains: carol's login is older than the boot, bob has logged out,
    // and dave has no id. Ada's second login on pts/0 must not give a second run.
    Login(USER_PROCESS, "carol");
    Login(BOOT_TIME, "reboot", "~");
    Login(USER_PROCESS, "ada");
    Login(USER_PROCESS, "bob");
    Login(USER_PROCESS, "dave");
    Login(USER_PROCESS, "ada", "pts/0");
    Login(DEAD_PROCESS, "bob");
    auto source = Make();
    Drain(*source);
    EXPECT_EQ(Runs(), (std::vector<std::vector<std::string>>{Control("1001", "unload")}));
    EXPECT_EQ(Lines("RivOVIvazir"), (std::vector<std::string>{"RivOVIvazir for user 1001 is unloaded"}));
}

TEST_F(AppUnresponsiveEventsTest, ALogoutWithoutANameEndsTheLoginOfItsLineAndId) {
    Login(BOOT_TIME, "reboot", "~");
    Login(USER_PROCESS, "ada", "tty1", "1");
    Login(USER_PROCESS, "bob", ":0", ":0");
    Login(USER_PROCESS, "carol", "tty3", "3");
    Logout("tty1", "1");
    Logout("tty3", "9");  // another session's id on carol's line: hers goes on
    auto source = Make();
    Drain(*source);
    EXPECT_EQ(Runs(), (std::vector<std::vector<std::string>>{Control("1002", "unload"), Control("1003", "unload")}));

    // Logged out, ada may no longer post; bob may.
    source->startListening(&CollectEvent);
    Drain(*source);
    const auto valid = AnEvent();
    // Only checks that the child became ada. Whether her refused post reports an error is left
    // open, so the proof is the event count below.
    EXPECT_NE(PostAs(1001, valid), 3);  // refused by the centre, whatever the poster hears of it
    EXPECT_EQ(PostAs(1002, valid), 0);
    ASSERT_TRUE(zv::testing::Eventually([&] { return Events().size() == 1; }));
    // Posted by root after ada's: once it is delivered, ada's would have been.
    ASSERT_FALSE(Post(valid));
    ASSERT_TRUE(zv::testing::Eventually([&] { return Events().size() == 2; }));
    // Lets deliveries still queued finish, so that a third event, which could only be ada's, would
    // be counted.
    ASSERT_FALSE(platform::dispatch::syncOn(*target, [] {}));
    EXPECT_EQ(Events().size(), 2u);
}

TEST_F(AppUnresponsiveEventsTest, NoConsoleLoginRunsNothing) {
    auto source = Make();
    Drain(*source);
    EXPECT_TRUE(Runs().empty());
}

TEST_F(AppUnresponsiveEventsTest, ListeningLoadsTheAgentOncePerUserAndStoppingUnloadsIt) {
    Login(USER_PROCESS, "ada");
    auto source = Make();
    Drain(*source);
    // Drops the unload that construction ran for ada, so that the next check sees only later runs.
    Runs();
    source->onUserSwitched("bob");  // not listening, never loaded: nothing
    Drain(*source);
    EXPECT_TRUE(Runs().empty());

    launchctl.setExitCode(5);  // launched but failing still counts as loaded
    source->startListening(&CollectEvent);
    Drain(*source);
    // Neither a second start nor the failing exit code makes the agent load again. Bob is loaded
    // through the switch alone, and the unknown name has no id to load for.
    source->startListening(&CollectEvent);
    source->onUserSwitched("bob");
    source->onUserSwitched("nobody-known");
    Drain(*source);
    EXPECT_EQ(Runs(), (std::vector<std::vector<std::string>>{Control("1001", "load"), Control("1002", "load")}));
    // Unloads each user loaded so far, including bob, who has no record in the login log.
    source->stopListening();
    Drain(*source);
    EXPECT_EQ(Runs(), (std::vector<std::vector<std::string>>{Control("1001", "unload"), Control("1002", "unload")}));
}

TEST_F(AppUnresponsiveEventsTest, ALaunchFailureIsLoggedAndChangesNothing) {
    Login(USER_PROCESS, "ada");
    auto paths = MakePaths();
    paths.launchctl = (folder / "missing").string();
    auto source = std::make_shared<AppUnresponsiveEvents>(paths, target);
    source->startListening(&CollectEvent);
    Drain(*source);
    source->stopListening();
    Drain(*source);
    // The two lines are the unload at construction and the load at the start. A third would mean
    // that stopping tried to unload an agent whose load had never been launched.
    EXPECT_EQ(Lines("Error running launchctl: ").size(), 2u);
    EXPECT_TRUE(Lines("RivOVIvazir").empty());
}

TEST_F(AppUnresponsiveEventsTest, EventsAreDeliveredAndInvalidOnesSkipped) {
    auto source = Make();
    source->startListening(&CollectEvent);
    Drain(*source);
    // An empty list gives neither an event nor a log line, as the count of 4 at the end shows.
    ASSERT_FALSE(Post(Info({})));
    // The first four entries are refused one by one: no appPath, a pid that is no number, an empty
    // pid, and 4294967296, one more than 32 bits hold. The last two still arrive from the same
    // notification. "+77" reads as 77, the duration 18446744073709551615 is the largest 64-bit
    // value, and an unknown key is ignored.
    ASSERT_FALSE(Post(Info({
        {{"pid", "12"}, {"duration", "5"}, {"application", "NoPath"}, {"user", "ada"}},
        {{"pid", "abc"}, {"duration", "5"}, {"application", "A"}, {"user", "ada"}, {"appPath", "/a"}},
        {{"pid", ""}, {"duration", "5"}, {"application", "A"}, {"user", "ada"}, {"appPath", "/a"}},
        {{"pid", "4294967296"}, {"duration", "5"}, {"application", "A"}, {"user", "ada"}, {"appPath", "/a"}},
        {{"pid", "+77"},
         {"duration", "18446744073709551615"},
         {"application", "Editor"},
         {"user", "ada"},
         {"appPath", "/Applications/Editor.app"},
         {"extra", "ignored"}},
        {{"pid", "78"},
         {"duration", "1"},
         {"application", "Viewer"},
         {"user", "bob"},
         {"appPath", "/v"},
         {"version", "2.1"},
         {"publisher", "Example"}},
    })));
    ASSERT_TRUE(zv::testing::Eventually([&] { return Events().size() == 2; }));
    ASSERT_FALSE(platform::dispatch::syncOn(*target, [] {}));
    EXPECT_EQ(Events(),
              (std::vector<Event>{{77, "Editor", "/Applications/Editor.app", "ada", "", "", 18446744073709551615ull},
                                  {78, "Viewer", "/v", "bob", "2.1", "Example", 1}}));
    EXPECT_EQ(Lines("Received invalid notification userInfo ").size(), 4u);
}

TEST_F(AppUnresponsiveEventsTest, AnInvalidPayloadIsRejectedWholeAndLoggedShort) {
    auto source = Make();
    source->startListening(&CollectEvent);
    Drain(*source);
    // Here pid is an integer and not text, which makes the event invalid, and the 20000 characters
    // make its dump longer than the log may show.
    PropertyDictionary event;
    event.set("pid", PropertyValue::integer(12));
    event.set("application", PropertyValue(std::string(20000, 'x')));
    PropertyDictionary info;
    info.set("events", PropertyValue(PropertyArray{PropertyValue(event)}));
    ASSERT_FALSE(Post(PropertyValue(info)));
    // A notification without any payload counts as invalid too and gives the second log line.
    ASSERT_FALSE(Post(std::nullopt));
    ASSERT_TRUE(zv::testing::Eventually([&] { return Lines("Received invalid").size() == 2; }));
    const auto logged = Lines("Received invalid");
    const std::size_t prefix = std::strlen("Received invalid notification userInfo ");
    // The 3 is for the dots that close a shortened dump.
    EXPECT_LE(logged[0].size(), prefix + AppUnresponsiveEvents::kMaxLoggedDump + 3);
    EXPECT_TRUE(Events().empty());
}

TEST_F(AppUnresponsiveEventsTest, AShortenedDumpEndsOnAWholeCharacter) {
    auto source = Make();
    source->startListening(&CollectEvent);
    Drain(*source);
    // "{application = " is 15 bytes, so two-byte characters straddle the cap at every odd offset.
    std::string wide;
    for (int i = 0; i < 3000; ++i) {
        wide += "\xc3\xa9";
    }
    // The missing appPath makes the event invalid, so its dump is logged. Its 6000 bytes of
    // two-byte characters begin at offset 15, so an even cap would fall inside a character unless
    // the cut moves back.
    ASSERT_FALSE(Post(Info({{{"application", wide}, {"pid", "1"}, {"duration", "1"}, {"user", "u"}}})));
    ASSERT_TRUE(zv::testing::Eventually([&] { return Lines("Received invalid").size() == 1; }));
    const auto logged = Lines("Received invalid")[0];
    EXPECT_TRUE(isUtf8(logged));
    EXPECT_LE(logged.size(),
              std::strlen("Received invalid notification userInfo ") + AppUnresponsiveEvents::kMaxLoggedDump + 3);
    EXPECT_TRUE(logged.ends_with("\xc3\xa9..."));
}

TEST_F(AppUnresponsiveEventsTest, OnlyRootAndConsoleUsersMayPost) {
    auto source = Make();
    source->startListening(&CollectEvent);
    Drain(*source);
    const auto valid =
        Info({{{"pid", "1"}, {"duration", "1"}, {"application", "A"}, {"user", "u"}, {"appPath", "/a"}}});
    const auto outcome = zv::testing::RunInChild([&] {
        if (::setuid(1002) != 0) {
            std::_Exit(3);
        }
        // The result is ignored, since the refusal need not reach the poster; the child's exit
        // code only tells whether it became bob.
        Post(valid);
        std::_Exit(0);
    });
    EXPECT_EQ(outcome.exitCode, 0);
    // Posted by root after the refused one: once it is delivered, the refused one would have been.
    ASSERT_FALSE(Post(valid));
    ASSERT_TRUE(zv::testing::Eventually([&] { return Events().size() == 1; }));
    // Waits on the execQueue before the target, so that an event still on its way between them
    // would be counted as well.
    ASSERT_FALSE(platform::dispatch::syncOn(*source->execQueue(), [] {}));
    ASSERT_FALSE(platform::dispatch::syncOn(*target, [] {}));
    EXPECT_EQ(Events().size(), 1u);

    // Once bob has a console login, his posts are taken.
    Login(USER_PROCESS, "bob");
    zv::testing::RunInChild([&] {
        if (::setuid(1002) != 0) {
            std::_Exit(3);
        }
        std::_Exit(Post(valid) ? 4 : 0);
    });
    EXPECT_TRUE(zv::testing::Eventually([&] { return Events().size() == 2; }));
}

// A log without a boot record (containers often have none) is read whole: at every post it cost a
// console user's posts 0.6 s each at 1 GiB.
TEST_F(AppUnresponsiveEventsTest, PostsReadTheLoginLogOncePerChangeOfTheFile) {
    // Makes the log long and gives it no boot record, so that each reading would have to go
    // through all of it.
    for (int other = 0; other < 200; ++other) {
        Login(USER_PROCESS, "carol", "pts/1");
    }
    Login(USER_PROCESS, "ada");
    auto source = Make();
    source->startListening(&CollectEvent);
    Drain(*source);
    const auto valid = AnEvent();
    // Begins to count only after the start has been drained, which keeps the first reading of the
    // log out of the numbers below.
    zv::testing::FileOpens opens({folder.path()});
    for (std::size_t post = 1; post <= 5; ++post) {
        ASSERT_EQ(PostAs(1001, valid), 0);
        // Each event is awaited before the next post, so the five posts are handled one after the
        // other and cannot share a reading by chance.
        ASSERT_TRUE(zv::testing::Eventually([&] { return Events().size() == post; }));
    }
    // The log was read as the source started; the ids of its users at the first post.
    auto opened = opens.take();
    EXPECT_EQ(opened[folder / "wtmp"], 0);
    EXPECT_EQ(opened[folder / "passwd"], 1);

    // A login the log gains is read at the next post, once.
    Login(USER_PROCESS, "bob");
    // Login itself opens wtmp to append, so that opening is dropped before the posts are counted.
    opens.take();
    for (std::size_t post = 6; post <= 8; ++post) {
        ASSERT_EQ(PostAs(1002, valid), 0);
        ASSERT_TRUE(zv::testing::Eventually([&] { return Events().size() == post; }));
    }
    opened = opens.take();
    // Three posts followed the change, yet each file was opened once: the first post reads them
    // again and the other two use what it found.
    EXPECT_EQ(opened[folder / "wtmp"], 1);
    EXPECT_EQ(opened[folder / "passwd"], 1);
}

}  // namespace
}  // namespace macosnative
