#include "MacOSNative/macOS/ProcessEvents/ProcessEvents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "EventCollector.h"
#include "platform/bsm/BsmRecordWriter.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"
#include "testing/UniqueFd.h"

namespace macosnative {
namespace {

namespace bsm = platform::bsm;
using testing::CopiedEvent;
using testing::EventCollector;
using zv::testing::Eventually;

constexpr std::uint32_t kUnset = 0xFFFFFFFF;

bsm::Subject subjectOf(std::uint32_t pid, std::uint32_t uid = 0) {
    bsm::Subject subject;
    subject.auditUserId = uid;
    subject.effectiveUserId = uid;
    subject.realUserId = uid;
    subject.pid = pid;
    subject.sessionId = 100007;
    return subject;
}

std::vector<std::uint8_t> forkRecord(std::uint32_t child, std::uint32_t parent, const char* path = nullptr) {
    bsm::BsmRecordWriter record(bsm::kEventFork);
    record.argument(1, child, "child PID");
    if (path) {
        record.path(path);
    }
    return record.subject(subjectOf(parent)).returnToken(0, 0).finish();
}

std::vector<std::uint8_t> execRecord(std::uint32_t pid, const std::vector<std::string>& arguments,
                                     const char* path = nullptr) {
    bsm::BsmRecordWriter record(bsm::kEventExecve);
    record.execArguments(arguments);
    if (path) {
        record.path(path);
    }
    return record.subject(subjectOf(pid)).returnToken(0, 0).finish();
}

std::vector<std::uint8_t> exitRecord(std::uint32_t pid, std::uint32_t status) {
    return bsm::BsmRecordWriter(bsm::kEventExit).exit(status, 0).subject(subjectOf(pid)).returnToken(0, 0).finish();
}

// A process table with a shell (5000, child of 1) and whatever a test adds.
class ProcessEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        EventCollector::reset();
        addProcess(5000, 1, "/bin/sh");
    }
    void TearDown() override { source.reset(); }

    void addProcess(std::int32_t pid, std::int32_t parent, const std::string& image) {
        const auto dir = std::to_string(pid);
        folder.Write("proc/" + dir + "/status",
                     "Name:\tx\nPPid:\t" + std::to_string(parent) + "\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n");
        folder.Write("proc/" + dir + "/cmdline", image + std::string(1, '\0'));
        std::filesystem::create_symlink(image, folder / ("proc/" + dir + "/exe"));
    }

    std::filesystem::path stream(const std::vector<std::vector<std::uint8_t>>& records) {
        std::string bytes;
        for (const auto& record : records) {
            bytes.append(record.begin(), record.end());
        }
        return folder.Write("auditpipe.bsm", bytes);
    }

    ProcessEvents& make(const std::filesystem::path& pipe) {
        // A start waits for its bundle's attributes only while they are read at once: long
        // enough for a loaded machine.
        source = std::make_unique<ProcessEvents>(
            pipe, notifications, std::make_shared<const platform::processlist::ProcessTable>(folder / "proc"),
            std::chrono::seconds(10));
        return *source;
    }

    // Starts on the stream and waits until its reader has read all of it.
    std::vector<CopiedEvent> run(const std::vector<std::vector<std::uint8_t>>& records) {
        auto& events = make(stream(records));
        events.startListening(&EventCollector::collect);
        EXPECT_TRUE(Eventually([&] { return !events.isReading(); }));
        return EventCollector::events();
    }

    zv::testing::TempFolder folder;
    WorkspaceNotificationCenter notifications;
    std::unique_ptr<ProcessEvents> source;
};

TEST_F(ProcessEventsTest, AForkThenTheExecOfTheChildWhoseParentIsGoneKeepsTheForkingParent) {
    const auto events = run({forkRecord(5001, 5000, "/bin/sh"), execRecord(5001, {"ls", "-l"}, "/bin/ls")});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].eventType, static_cast<std::uint32_t>(PE_STARTED));
    EXPECT_EQ(events[0].auditType, 2u);
    EXPECT_EQ(events[0].pid, 5001u);
    EXPECT_EQ(events[0].ppid, 5000u);
    EXPECT_EQ(events[0].path, "/bin/sh");
    EXPECT_EQ(events[0].uid, 0u);
    EXPECT_EQ(events[0].user, "root");
    EXPECT_EQ(events[0].sid, 100007u);
    EXPECT_EQ(events[0].exitStatus, kUnset);

    EXPECT_EQ(events[1].eventType, static_cast<std::uint32_t>(PE_STARTED));
    EXPECT_EQ(events[1].auditType, 23u);
    EXPECT_EQ(events[1].pid, 5001u);
    EXPECT_EQ(events[1].ppid, 5000u);  // the table has no 5001: the fork's parent carries over
    EXPECT_EQ(events[1].path, "/bin/ls");
    EXPECT_EQ(events[1].argc, 2u);
    EXPECT_EQ(events[1].argv, (std::vector<std::optional<std::string>>{"ls", "-l"}));
    EXPECT_FALSE(events[1].publisher);
    EXPECT_FALSE(events[1].shortVersion);
}

TEST_F(ProcessEventsTest, TheForkOfARunningChildReadsTheChildsPathAndAnExecReadsItsParent) {
    addProcess(5002, 5000, "/usr/bin/env");
    const auto events = run({forkRecord(5002, 5000), execRecord(5002, {"env"}, "/bin/env-as-recorded")});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].path, "/usr/bin/env");
    EXPECT_EQ(events[1].ppid, 5000u);
    EXPECT_EQ(events[1].path, "/usr/bin/env");  // the running process's image wins over the token
}

TEST_F(ProcessEventsTest, WithoutAUsablePathTheFirstArgumentIsThePath) {
    const auto events = run({
        execRecord(6001, {"/usr/bin/python3", "script.py"}),  // no path token
        execRecord(6002, {"/opt/tool", "x"}, "/dev/fd/3"),    // a path under /dev/
        execRecord(6003, {}),                                 // neither: no record
        forkRecord(6004, 5000),                               // a gone child, no path: none
        exitRecord(6001, 0),
    });
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].pid, 6001u);
    EXPECT_EQ(events[0].path, "/usr/bin/python3");
    EXPECT_EQ(events[0].ppid, kUnset);
    EXPECT_EQ(events[1].path, "/opt/tool");
    EXPECT_EQ(events[2].eventType, static_cast<std::uint32_t>(PE_ENDED));
}

// A program run from "/dev/shm", where anyone may put one, goes out as itself, also once its file
// is gone, and not as the first argument its runner chose; a device or a path through a link does.
TEST_F(ProcessEventsTest, AProgramUnderDevThatIsARegularFileKeepsItsPath) {
    if (!std::filesystem::is_directory("/dev/shm")) {
        GTEST_SKIP() << "no /dev/shm here";
    }
    const zv::testing::TempFolder shared("/dev/shm");
    const auto program = shared.Write("tool", "#!/bin/sh\n");
    const auto gone = (shared / "gone").string();
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {program.string(), program.string()},
        {gone, gone},
        {"/dev/null", "/usr/bin/passwd"},
        {"/dev/fd/3", "/usr/bin/passwd"},
    };
    std::vector<std::vector<std::uint8_t>> records;
    for (std::uint32_t at = 0; at < std::size(cases); ++at) {
        records.push_back(execRecord(6300 + at, {"/usr/bin/passwd"}, cases[at].path.c_str()));
    }
    const auto events = run(records);
    ASSERT_EQ(events.size(), std::size(cases));
    for (std::size_t at = 0; at < events.size(); ++at) {
        EXPECT_EQ(events[at].path, cases[at].expected) << cases[at].path;
    }
}

// A process that ends before its exec or fork is described leaves a record whose path token is
// empty and whose arguments are gone: no start without a path is sent, and its end still is.
TEST_F(ProcessEventsTest, AStartWhosePathIsEmptyIsNotSentAndItsEndIs) {
    const auto events = run({
        forkRecord(6101, 7777, ""),  // a gone child of a gone parent
        execRecord(6101, {}, ""),
        exitRecord(6101, 0),
    });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventType, static_cast<std::uint32_t>(PE_ENDED));
    EXPECT_EQ(events[0].pid, 6101u);
}

// A child that has ended but is not reaped yet keeps its folder with an empty command line and
// no image: its fork still starts with the image the record names.
TEST_F(ProcessEventsTest, TheForkOfAnEndedChildKeepsThePathOfItsRecord) {
    folder.Write("proc/6200/status", "Name:\ttrue\nState:\tZ (zombie)\nPPid:\t5000\nUid:\t0\t0\t0\t0\n");
    folder.Write("proc/6200/cmdline", "");
    const auto events = run({forkRecord(6200, 5000, "/bin/sh")});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].auditType, 2u);
    EXPECT_EQ(events[0].path, "/bin/sh");
}

TEST_F(ProcessEventsTest, ExitRecordsCarryTheirStatusAndNoPathOrArguments) {
    const std::uint32_t statuses[] = {0, 3, 137, 255};
    std::vector<std::vector<std::uint8_t>> records;
    for (std::uint32_t i = 0; i < std::size(statuses); ++i) {
        records.push_back(exitRecord(7000 + i, statuses[i]));
    }
    const auto events = run(records);
    ASSERT_EQ(events.size(), std::size(statuses));
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].eventType, static_cast<std::uint32_t>(PE_ENDED));
        EXPECT_EQ(events[i].auditType, 1u);
        EXPECT_EQ(events[i].pid, 7000 + i);
        EXPECT_EQ(events[i].exitStatus, statuses[i]);
        EXPECT_FALSE(events[i].path);
        EXPECT_EQ(events[i].argc, 0u);
        EXPECT_EQ(events[i].user, "root");
    }
}

TEST_F(ProcessEventsTest, AnEmptyArgumentIsNullInItsPlace) {
    const auto events = run({execRecord(8000, {"printf", "", "x"}, "/usr/bin/printf")});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].argc, 3u);
    EXPECT_EQ(events[0].argv, (std::vector<std::optional<std::string>>{"printf", std::nullopt, "x"}));
}

TEST_F(ProcessEventsTest, PosixSpawnTakesTheChildFromItsArgumentAndOtherEventsAreLeftOut) {
    const auto spawn = bsm::BsmRecordWriter(bsm::kEventPosixSpawn)
                           .argument(1, 8100, "child PID")
                           .path("/usr/bin/true")
                           .subject(subjectOf(5000))
                           .returnToken(0, 0)
                           .finish();
    const auto authentication = bsm::BsmRecordWriter(bsm::kEventUserAuthentication)
                                    .subject(subjectOf(8200))
                                    .text("Verify password")
                                    .returnToken(1, 1)
                                    .finish();
    const auto events = run({authentication, spawn, bsm::BsmRecordWriter(7).path("/bin/x").finish()});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].auditType, 43190u);
    EXPECT_EQ(events[0].pid, 8100u);
    EXPECT_EQ(events[0].ppid, 5000u);
    EXPECT_EQ(events[0].path, "/usr/bin/true");
    EXPECT_TRUE(ProcessEvents::shouldProcessRecord(7));
    EXPECT_FALSE(ProcessEvents::shouldProcessRecord(45023));
}

TEST_F(ProcessEventsTest, ActivationAndDeactivationOfAnApplicationCarryItsBundleFacts) {
    folder.Write("Applications/Example.app/Contents/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>NSHumanReadableCopyright</key><string>Copyright Example Corp.</string>
<key>CFBundleShortVersionString</key><string>2.4.1</string>
</dict></plist>
)");
    const std::string executable = (folder / "Applications/Example.app/Contents/MacOS/Example").string();
    addProcess(9000, 1, executable);
    addProcess(9001, 1, "/usr/sbin/daemon");
    auto& events = make(folder / "no-pipe");
    events.startListening(&EventCollector::collect);
    notifications.postNotification({NSWorkspaceDidActivateApplicationNotification, 9000});
    notifications.postNotification({NSWorkspaceDidActivateApplicationNotification, 9001});
    notifications.postNotification({NSWorkspaceDidActivateApplicationNotification, std::nullopt});
    notifications.postNotification({NSWorkspaceDidActivateApplicationNotification, 9999});  // no such process
    notifications.postNotification({NSWorkspaceDidDeactivateApplicationNotification, 9000});
    const auto seen = EventCollector::events();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].eventType, static_cast<std::uint32_t>(PE_ACTIVATED));
    EXPECT_EQ(seen[0].auditType, 0u);
    EXPECT_EQ(seen[0].pid, 9000u);
    EXPECT_EQ(seen[0].ppid, 1u);
    EXPECT_EQ(seen[0].ruid, kUnset);
    EXPECT_EQ(seen[0].sid, kUnset);
    EXPECT_EQ(seen[0].exitStatus, kUnset);
    EXPECT_EQ(seen[0].path, executable);
    EXPECT_EQ(seen[0].publisher, "Copyright Example Corp.");
    EXPECT_EQ(seen[0].shortVersion, "2.4.1");
    EXPECT_EQ(seen[1].path, "/usr/sbin/daemon");
    EXPECT_FALSE(seen[1].publisher);
    EXPECT_FALSE(seen[1].shortVersion);
    EXPECT_EQ(seen[2].eventType, static_cast<std::uint32_t>(PE_DEACTIVATED));
    EXPECT_FALSE(seen[2].path);
    EXPECT_EQ(seen[2].argc, 0u);

    events.stopListening();
    notifications.postNotification({NSWorkspaceDidActivateApplicationNotification, 9000});
    EXPECT_EQ(EventCollector::events().size(), 3u);
    EXPECT_EQ(notifications.observerCount(), 0u);
}

TEST_F(ProcessEventsTest, TheReaderEndsAtTheEndOfTheStream) {
    auto& events = make(stream({exitRecord(7000, 0)}));
    events.startListening(&EventCollector::collect);
    ASSERT_TRUE(Eventually([&] { return !events.isReading(); }));
    EXPECT_EQ(EventCollector::events().size(), 1u);
}

TEST_F(ProcessEventsTest, StopEndsAReaderThatWaitsAndAStartAfterItReadsAgain) {
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    zv::testing::UniqueFd writer(open((folder / "fifo").c_str(), O_RDWR | O_CLOEXEC));
    auto send = [&](const std::vector<std::uint8_t>& record) {
        ASSERT_EQ(write(writer.get(), record.data(), record.size()), static_cast<ssize_t>(record.size()));
    };
    auto& events = make(folder / "fifo");
    events.startListening(&EventCollector::collect);
    EXPECT_EQ(getProcessEventsCallback(), &EventCollector::collect);
    send(exitRecord(7001, 1));
    ASSERT_TRUE(EventCollector::waitFor(1));
    events.stopListening();  // no record will come: the reader must end anyway
    EXPECT_FALSE(events.isReading());
    EXPECT_EQ(getProcessEventsCallback(), nullptr);

    events.startListening(&EventCollector::collect);
    EXPECT_TRUE(events.isReading());
    send(exitRecord(7002, 2));
    ASSERT_TRUE(EventCollector::waitFor(2));
    EXPECT_EQ(EventCollector::events()[1].pid, 7002u);
    events.stopListening();
}

TEST_F(ProcessEventsTest, TheCurrentUserNameIsReplacedSafelyWhileOthersReadIt) {
    auto& events = make(folder / "no-pipe");
    CFStringRef names[] = {CFStringCreateWithCString(kCFAllocatorDefault, "alice", kCFStringEncodingUTF8),
                           CFStringCreateWithCString(kCFAllocatorDefault, "bob", kCFStringEncodingUTF8)};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            if (CFStringRef name = getRetainedCurrentUserName()) {
                const std::string text = CFStringGetCStringPtr(name, kCFStringEncodingUTF8);
                EXPECT_TRUE(text == "alice" || text == "bob") << text;
                CFRelease(name);
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        events.onUserSwitched(names[i % 2]);
    }
    done = true;
    reader.join();
    CFStringRef last = getRetainedCurrentUserName();
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(CFStringGetCStringPtr(last, kCFStringEncodingUTF8), "bob");
    CFRelease(last);
    events.onUserSwitched(nullptr);
    EXPECT_EQ(getRetainedCurrentUserName(), nullptr);
    for (CFStringRef name : names) {
        EXPECT_EQ(CFGetRetainCount(name), 1);
        CFRelease(name);
    }
}

TEST_F(ProcessEventsTest, AMissingPipeLeavesActivationsWorking) {
    auto& events = make(folder / "missing");
    events.startListening(&EventCollector::collect);
    EXPECT_FALSE(events.isReading());
    EXPECT_EQ(notifications.observerCount(), 2u);
    events.stopListening();
}

TEST(ProcessEventsUsers, ALoginNameForAUserIdOrNone) {
    EXPECT_EQ(ProcessEvents::getUserByUid(0), "root");
    EXPECT_FALSE(ProcessEvents::getUserByUid(4000000000u));
}

}  // namespace
}  // namespace macosnative
