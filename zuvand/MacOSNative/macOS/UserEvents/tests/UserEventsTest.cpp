/*
 * Drives a UserEvents source from a temporary folder: a FIFO stands in for the audit pipe, a seat
 * or utmp file names the console user, a small process folder describes one process, and
 * notifications are posted by hand. The callbacks append what they get to shared vectors, which
 * the tests poll because the console watch and the audit reader report from their own threads.
 * Where a case mixes inputs, it waits for the effect of one before giving the next, since those
 * threads keep no common order. The source's state is process-wide, so the fixture resets it
 * around each test.
 */
#include "MacOSNative/macOS/UserEvents/UserEvents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "platform/bsm/BsmRecordWriter.h"
#include "testing/Eventually.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"
#include "testing/UniqueFd.h"

namespace macosnative {
namespace {

namespace bsm = platform::bsm;
using zv::testing::Eventually;

// A copy of one record that outlives the callback, with the user's name in a string of its own.
struct Seen {
    std::uint32_t type, uid, sid;
    std::uint8_t fromLoginWindow, userKnown;
    std::string user;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{" << s.type << " uid " << s.uid << " sid " << s.sid << " lw " << int(s.fromLoginWindow) << " known "
               << int(s.userKnown) << " " << s.user << "}";
}

// Guards both vectors below, which are filled from the source's threads and from the thread that
// posts notifications.
std::mutex lock;
std::vector<Seen> events;
std::vector<std::optional<std::string>> switches;

void collect(const user_event_t* e) {
    std::lock_guard guard(lock);
    events.push_back({e->type, e->uid, e->sid, e->fromLoginWindow, e->userKnown, e->user ? e->user : "(null)"});
}

void collectSwitch(CFStringRef name) {
    std::lock_guard guard(lock);
    // No name becomes nullopt, which keeps "nobody logged in" apart from an empty name.
    switches.push_back(name ? std::optional<std::string>(CFStringGetCStringPtr(name, kCFStringEncodingUTF8))
                            : std::nullopt);
}

// What a host's record callback does on a sleep record, besides keeping the record.
std::function<void()> onSleep;
void collectAndActOnSleep(const user_event_t* e) {
    collect(e);
    if (e->type == UE_SLEEP && onSleep) {
        // Runs after collect has released the mutex. The action may stop the source and wait for
        // the console watch, which needs the same mutex in collectSwitch.
        onSleep();
    }
}

// Returns a copy, so the comparison runs without the mutex while records keep coming.
std::vector<Seen> seen() {
    std::lock_guard guard(lock);
    return events;
}

std::vector<std::optional<std::string>> switched() {
    std::lock_guard guard(lock);
    return switches;
}

// The session id is fixed, so audit records are expected with sid 100005 and the others with 0. A
// result of 7 is written as error byte 1 with value 7, a result of 0 as 0 and 0.
std::vector<std::uint8_t> authRecord(std::uint32_t pid, std::uint32_t uid, std::uint32_t ruid, std::uint32_t result,
                                     const std::string& text = "Verify password") {
    bsm::Subject subject;
    subject.pid = pid;
    subject.effectiveUserId = uid;
    subject.realUserId = ruid;
    subject.sessionId = 100005;
    return bsm::BsmRecordWriter(bsm::kEventUserAuthentication)
        .subject(subject)
        .text(text)
        .returnToken(result == 0 ? 0 : 1, result)
        .finish();
}

// Console users from a seat file in a temporary folder: daemon (1) and bin (2) stand for people.
class UserEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard guard(lock);
        events.clear();
        switches.clear();
        setSavedUserName(nullptr);
        ASSERT_EQ(mkfifo((folder / "auditpipe").c_str(), 0600), 0);
        // Opened for reading and writing, so the open does not wait for the other end, and a
        // writer stays present: the source's reader finds the pipe empty rather than ended.
        writer = zv::testing::UniqueFd(open((folder / "auditpipe").c_str(), O_RDWR | O_CLOEXEC));
        folder.Write("seats/.keep", "");
        // Pid 300 is the one process in the table. Its link ends in LoginWindow, which differs in
        // case from kLoginWindowPath and so exercises the comparison without case; pids 301 and
        // 302 have no process.
        folder.Write("proc/300/status", "Name:\tloginwindow\nPPid:\t1\nUid:\t0\t0\t0\t0\n");
        std::filesystem::create_symlink("/System/Library/CoreServices/loginwindow.app/Contents/MacOS/LoginWindow",
                                        folder / "proc/300/exe");
        source = std::make_unique<UserEvents>(
            folder / "auditpipe", platform::users::ConsoleUserStore::Paths{folder / "seats/seat0", folder / "run/utmp"},
            notifications, std::make_shared<const platform::processlist::ProcessTable>(folder / "proc"));
        source->setSwitchUserCallback(&collectSwitch);
    }
    void TearDown() override {
        // The source goes first, as its watch could otherwise save a name again after the reset
        // below.
        source.reset();
        setSavedUserName(nullptr);
    }

    // Replaced whole, as logind does, so no change is seen half-written.
    void seat(const std::string& text) {
        folder.Write("seats/.seat0.new", text);
        std::filesystem::rename(folder / "seats/.seat0.new", folder / "seats/seat0");
    }
    void send(const std::vector<std::uint8_t>& record) {
        ASSERT_EQ(write(writer.get(), record.data(), record.size()), static_cast<ssize_t>(record.size()));
    }
    // Starts and waits for the first console-user check.
    void start() {
        source->startListening(&collect);
        // The name is saved before the switch-user callback runs, so once this holds, an audit
        // record is judged against the right console user.
        ASSERT_TRUE(Eventually([] { return switched().size() >= 1; }));
    }

    testing::LogCapture log;  // keeps the system log quiet
    zv::testing::TempFolder folder;
    zv::testing::UniqueFd writer;
    WorkspaceNotificationCenter notifications;
    std::unique_ptr<UserEvents> source;
};

TEST_F(UserEventsTest, StartWithAUserLoggedInSendsNothingAndNamesTheUserOnce) {
    seat("ACTIVE=c1\nACTIVE_UID=1\n");
    start();
    EXPECT_EQ(switched(), (std::vector<std::optional<std::string>>{"daemon"}));
    EXPECT_TRUE(seen().empty());
    CFStringRef saved = getRetainedSavedUserName();
    ASSERT_NE(saved, nullptr);
    EXPECT_STREQ(CFStringGetCStringPtr(saved, kCFStringEncodingUTF8), "daemon");
    // The getter returned a reference that belongs to the test.
    CFRelease(saved);
}

TEST_F(UserEventsTest, LogoutThenLogonAndAFastUserSwitch) {
    seat("ACTIVE=c1\nACTIVE_UID=1\n");
    start();
    seat("ACTIVE=\n");
    // Waiting after each change lets the watch see each state; two quick replacements could look
    // like one.
    ASSERT_TRUE(Eventually([] { return seen().size() == 1; }));
    seat("ACTIVE=c2\nACTIVE_UID=2\n");
    ASSERT_TRUE(Eventually([] { return seen().size() == 2; }));
    seat("ACTIVE=c3\nACTIVE_UID=1\n");
    // The switch from bin to daemon adds two records, a logout and a logon, to the two already
    // there.
    ASSERT_TRUE(Eventually([] { return seen().size() == 4; }));
    EXPECT_EQ(seen(), (std::vector<Seen>{{UE_LOGOUT, 1, 0, 0, 0, "daemon"},
                                         {UE_LOGON, 2, 0, 0, 0, "bin"},
                                         {UE_LOGOUT, 2, 0, 0, 0, "bin"},
                                         {UE_LOGON, 1, 0, 0, 0, "daemon"}}));
    const auto names = switched();
    // The start, the logout, the logon and the switch give at least four names; a repeated report
    // for the same user may add more.
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[1], std::nullopt);
    EXPECT_EQ(names.back(), "daemon");
}

TEST_F(UserEventsTest, LockUnlockAndFailedAuthenticationOfTheConsoleUser) {
    seat("ACTIVE=c1\nACTIVE_UID=1\n");
    start();
    send(authRecord(300, 1, 1, 0));  // the console user authenticates: lock
    send(authRecord(301, 0, 0, 0));  // root authenticates for the user: unlock
    send(authRecord(300, 0, 0, 1));  // root fails from the login window: unlock and failed logon
    send(bsm::BsmRecordWriter(bsm::kEventExecve).path("/bin/ls").finish());  // not authentication
    // The four inputs send one, one, two and no records. The failed logon carries the console
    // user's uid 1, not the record's 0, and the login window mark because it came from pid 300.
    ASSERT_TRUE(Eventually([] { return seen().size() == 4; }));
    EXPECT_EQ(seen(), (std::vector<Seen>{{UE_LOCK, 1, 100005, 0, 0, "daemon"},
                                         {UE_UNLOCK, 1, 100005, 0, 0, "daemon"},
                                         {UE_UNLOCK, 1, 100005, 0, 0, "daemon"},
                                         {UE_LOGON_FAILED, 1, 100005, 1, 1, "daemon"}}));
}

TEST_F(UserEventsTest, AFailedAuthenticationWithoutAConsoleUserTakesTheNameFromItsText) {
    // No seat or utmp file exists here, so no name is saved: neither record can be an unlock, and
    // the uid and name come from the record.
    start();
    send(authRecord(301, 501, 0, 7, "Verify password for record type Users 'alice' node '/Local/Default'"));
    send(authRecord(302, 502, 0, 7, "no name here"));
    ASSERT_TRUE(Eventually([] { return seen().size() == 2; }));
    EXPECT_EQ(seen(), (std::vector<Seen>{{UE_LOGON_FAILED, 501, 100005, 0, 0, "alice"},
                                         {UE_LOGON_FAILED, 502, 100005, 0, 0, "Unknown"}}));
}

TEST_F(UserEventsTest, AConsoleUserWithoutAPasswordEntryGetsNoLockAndAFailedLogonFromTheRecord) {
    // A login on the console whose account has gone from the password database.
    folder.Write("run/utmp", "");
    // The entry carries a name rather than a uid, so it can put a user without an account on the
    // console.
    utmpx entry{};
    entry.ut_type = USER_PROCESS;
    entry.ut_pid = getpid();
    std::strncpy(entry.ut_user, "ghost", sizeof entry.ut_user);
    std::strncpy(entry.ut_line, "tty1", sizeof entry.ut_line);
    updwtmpx((folder / "run/utmp").c_str(), &entry);
    start();
    ASSERT_EQ(switched().front(), "ghost");
    send(authRecord(301, 77, 77, 0));  // would be a lock
    send(authRecord(301, 66, 0, 1));   // would be an unlock, and is a failed logon
    // The reader takes the records in order, so a list with just the second one's event shows that
    // the first sent nothing.
    ASSERT_TRUE(Eventually([] { return seen().size() == 1; }));
    EXPECT_EQ(seen(), (std::vector<Seen>{{UE_LOGON_FAILED, 66, 100005, 0, 1, "ghost"}}));
}

TEST_F(UserEventsTest, SleepAndWakeOfTheConsoleUserAndNothingWithoutOne) {
    start();
    // Observers are called within the post, so the check that follows needs no wait.
    notifications.postNotification({NSWorkspaceWillSleepNotification, std::nullopt});
    EXPECT_TRUE(seen().empty());
    seat("ACTIVE_UID=2\n");
    ASSERT_TRUE(Eventually([] { return seen().size() == 1; }));  // the logon
    notifications.postNotification({NSWorkspaceWillSleepNotification, std::nullopt});
    notifications.postNotification({NSWorkspaceDidWakeNotification, std::nullopt});
    // The source does not observe this notification, and the list below must not grow by it.
    notifications.postNotification({NSWorkspaceDidActivateApplicationNotification, 1});
    EXPECT_EQ(seen(), (std::vector<Seen>{
                          {UE_LOGON, 2, 0, 0, 0, "bin"}, {UE_SLEEP, 2, 0, 0, 0, "bin"}, {UE_WAKE, 2, 0, 0, 0, "bin"}}));
}

TEST_F(UserEventsTest, StopEndsEveryWatchAtOnceAndAStartAfterItReadsAgain) {
    seat("ACTIVE_UID=1\n");
    start();
    EXPECT_TRUE(source->isReading());
    source->stopListening();  // nothing is coming on the pipe: the reader must end anyway
    source->stopListening();  // twice releases nothing twice
    EXPECT_FALSE(source->isReading());
    EXPECT_EQ(getUserEventsCallback(), nullptr);
    EXPECT_EQ(notifications.observerCount(), 0u);
    seat("ACTIVE_UID=2\n");
    // Posted while stopped: the lone lock expected at the end shows that neither this sleep nor
    // the change from daemon to bin was reported.
    notifications.postNotification({NSWorkspaceWillSleepNotification, std::nullopt});

    source->startListening(&collect);
    EXPECT_TRUE(source->isReading());
    // The first start left one name in the list, so the second entry belongs to this start.
    ASSERT_TRUE(Eventually([] { return switched().size() >= 2; }));
    send(authRecord(300, 2, 2, 0));
    ASSERT_TRUE(Eventually([] { return !seen().empty(); }));
    EXPECT_EQ(seen(), (std::vector<Seen>{{UE_LOCK, 2, 100005, 0, 0, "bin"}}));
}

// The host stops the source from its sleep callback while the console user changes: the console
// watch re-registers the sleep observers during that very post, and the stop waits for the watch.
TEST_F(UserEventsTest, AStopFromASleepCallbackWhileTheConsoleUserChangesReturns) {
    seat("ACTIVE_UID=1\n");
    // Run in a child process, so that a stop which waits forever shows as exit code -1 instead of
    // hanging the whole test program.
    const auto outcome = zv::testing::RunCheckedInChild([&] {
        source->startListening(&collectAndActOnSleep);
        ASSERT_TRUE(Eventually([] { return switched().size() == 1; }));
        onSleep = [&] {
            seat("ACTIVE_UID=2\n");
            // onUserSwitched logs this line before it touches the observers, so the stop below
            // meets the watch in the middle of the switch.
            ASSERT_TRUE(log.waitForText("UserEvents::onUserSwitched bin"));
            source->stopListening();
        };
        notifications.postNotification({NSWorkspaceWillSleepNotification, std::nullopt});
        EXPECT_EQ(getUserEventsCallback(), nullptr);
        EXPECT_FALSE(source->isReading());
        EXPECT_EQ(notifications.observerCount(), 0u);
        // Only the first record is fixed; whether the change to bin still gets its logout and
        // logon out depends on timing.
        EXPECT_EQ(seen().front(), (Seen{UE_SLEEP, 1, 0, 0, 0, "daemon"}));
    });
    EXPECT_EQ(outcome.exitCode, 0) << "-1: the stop never returned\n" << outcome.output;
}

TEST_F(UserEventsTest, TheSwitchUserCallbackMayBeChangedWhileSwitchesAreReported) {
    start();
    std::atomic<bool> done{false};
    std::thread setter([&] {
        // Each pass ends by setting null, so null is what must be left once the thread has been
        // joined.
        while (!done) {
            source->setSwitchUserCallback(&collectSwitch);
            source->setSwitchUserCallback(nullptr);
        }
    });
    for (int i = 0; i < 20; ++i) {
        seat(i % 2 ? "ACTIVE_UID=1\n" : "ACTIVE_UID=2\n");
        // For i = 0 that is 1, the logon of bin; for i = 1 it is 3, and for i = 19 it is 39.
        const auto expected = static_cast<std::size_t>(2 * i + 1);  // a logon, then a logout and a logon each
        ASSERT_TRUE(Eventually([&] { return seen().size() >= expected; }));
    }
    done = true;
    setter.join();
    EXPECT_EQ(getSwitchUserCallback(), nullptr);
}

TEST(UserEventsText, TheUserNameOfALogonText) {
    // The cases cover a second quoted part after the name, a lower-case keyword, a closing quote
    // with no blank after it, a text without a name, and no text.
    struct Case {
        std::optional<std::string> text;
        const char* user;
    } cases[] = {
        {"Verify password for record type Users 'alice' node '/Local/Default'", "alice"},
        {"users 'bob' ", "bob"},
        {"Users 'no-blank-after'", "Unknown"},
        {"nothing", "Unknown"},
        {std::nullopt, "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UserEvents::getUserFromLogonText(c.text), c.user) << c.text.value_or("(null)");
    }
    EXPECT_TRUE(UserEvents::shouldProcessRecord(45023));
    EXPECT_FALSE(UserEvents::shouldProcessRecord(23));
}

}  // namespace
}  // namespace macosnative
