/*
 * Runs a real center on a socket in a temporary folder and checks what its observer hears, then
 * checks the message encoding by itself. Handlers append to lists under the fixture's mutex, and
 * the tests poll copies of those lists until a post arrives or a wait runs out. Two tests use a
 * child that changes to uid 65534 so that the kernel records a different poster; these need the
 * suite to run as root. The others work with posts from the test process.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Sync.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/socket/Socket.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/Gate.h"
#include "testing/RunInChild.h"
#include "testing/Settle.h"
#include "testing/TempFolder.h"
#include "testing/UniqueFd.h"

namespace platform::notify {
namespace {

using namespace std::chrono_literals;

// The handlers point back into the fixture, so each test holds its center in a local variable,
// which ends before the fixture's members do.
class DistributedNotificationCenterTest : public ::testing::Test {
protected:
    // The observer is added before the center starts, so no post can arrive unheard. The error
    // code start returns is false on success, hence the EXPECT_FALSE.
    std::unique_ptr<DistributedNotificationCenter> Start(DistributedNotificationCenter::PosterCheck check,
                                                         std::chrono::milliseconds readLimit = 2s) {
        auto center = std::make_unique<DistributedNotificationCenter>(socket, std::move(check), queue, readLimit,
                                                                      [this](const std::string& line) {
                                                                          std::lock_guard guard(mutex);
                                                                          logged.push_back(line);
                                                                      });
        center->addObserver("Name", "object", [this](const Notification& notification) {
            std::lock_guard guard(mutex);
            received.push_back(notification);
        });
        EXPECT_FALSE(center->start());
        return center;
    }
    // Returns a copy taken under the lock, so a check never reads the list while a delivery is
    // appending to it.
    std::vector<Notification> Received() {
        std::lock_guard guard(mutex);
        return received;
    }
    std::vector<std::string> Logged() {
        std::lock_guard guard(mutex);
        return logged;
    }
    // A connection to the center, not sent on yet.
    zv::testing::UniqueFd Connect() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        zv::testing::UniqueFd fd(socket::openStreamSocket(false));
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    // A whole post's bytes: its length, then the message.
    static std::string Frame(const std::string& name) {
        const auto bytes = encodeNotificationMessage(name, "object", std::nullopt);
        const std::size_t size = bytes->size();
        // The length goes out high byte first, each cast keeping the low 8 bits of its shift: a
        // message of 300 bytes starts with 0, 0, 1, 44.
        return std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                           static_cast<char>(size)} +
               *bytes;
    }

    zv::testing::TempFolder folder;
    std::filesystem::path socket = folder / "center";
    std::shared_ptr<dispatch::Queue> queue = dispatch::makeSerialQueue("deliveries");
    std::mutex mutex;
    std::vector<Notification> received;
    std::vector<std::string> logged;
};

// The first two posts each differ from the observer in one field, so matching on the name alone or
// the object alone would raise the count above one.
TEST_F(DistributedNotificationCenterTest, DeliversToTheObserversOfTheNameAndObject) {
    auto center = Start([](std::uint32_t uid) { return uid == ::geteuid(); });
    plist::PropertyDictionary info;
    info.set("events", plist::PropertyValue(plist::PropertyArray{}));
    ASSERT_FALSE(postDistributedNotification(socket, "Other", "object", std::nullopt));
    ASSERT_FALSE(postDistributedNotification(socket, "Name", "other", std::nullopt));
    ASSERT_FALSE(postDistributedNotification(socket, "Name", "object", plist::PropertyValue(info)));
    ASSERT_TRUE(zv::testing::Eventually([&] { return !Received().empty(); }));
    const auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].posterUid, ::geteuid());
    EXPECT_EQ(*got[0].userInfo, plist::PropertyValue(info));
}

TEST_F(DistributedNotificationCenterTest, APosterTheRuleRefusesIsDropped) {
    std::atomic<int> asked{0};
    std::atomic<std::uint32_t> seen{0};
    // The uid is stored before the count goes up, so a test that sees the count at 1 also sees the
    // uid.
    auto center = Start([&](std::uint32_t uid) {
        seen = uid;
        ++asked;
        return uid == 0;
    });
    // A poster of another user: the kernel's record of the connection says so. The folder is
    // opened to other users (0755), as the center's real folder is, so the rule is what refuses.
    namespace fs = std::filesystem;
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    // Exit codes tell the cases apart: 3 when the uid could not be changed, 4 when the post
    // failed, 0 when it was sent.
    const auto outcome = zv::testing::RunInChild([&] {
        if (::setuid(65534) != 0) {
            std::_Exit(3);
        }
        std::_Exit(postDistributedNotification(socket, "Name", "object", std::nullopt) ? 4 : 0);
    });
    // Waited for before the next post, which asks the rule again and takes the count to 2.
    ASSERT_TRUE(zv::testing::Eventually([&] { return asked == 1; }));
    EXPECT_EQ(seen.load(), 65534u);
    // Posted after the refused one and delivered, so the refused one would have come first.
    ASSERT_FALSE(postDistributedNotification(socket, "Name", "object", std::nullopt));
    ASSERT_TRUE(zv::testing::Eventually([&] { return !Received().empty(); }));
    EXPECT_EQ(Received().size(), 1u);
    EXPECT_EQ(Received()[0].posterUid, 0u);
    // Code 4 is let through, as the center may close a refused connection before the post is sent
    // whole. Only a child that kept its uid spoils the test.
    EXPECT_NE(outcome.exitCode, 3);
}

TEST_F(DistributedNotificationCenterTest, AnObserverRemovedHearsNothing) {
    // Built directly because Start does not hand out the id of the observer it adds, and this test
    // has to remove one.
    auto center = std::make_unique<DistributedNotificationCenter>(
        socket, [](std::uint32_t) { return true; }, queue);
    std::atomic<int> calls{0};
    const auto id = center->addObserver("Name", "object", [&](const Notification&) { ++calls; });
    ASSERT_FALSE(center->start());
    center->removeObserver(id);
    ASSERT_FALSE(postDistributedNotification(socket, "Name", "object", std::nullopt));
    // Ended here rather than at the end of the scope, so that the socket's removal can be checked
    // and the center is no longer serving when the count is read.
    center.reset();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(DistributedNotificationCenterTest, ADeliveryQueuedWhenTheCenterEndsIsDropped) {
    auto center = Start([](std::uint32_t) { return true; });
    zv::testing::Gate release;
    // The queue is serial, so this block keeps any later delivery waiting until the gate opens.
    queue->async([&] { release.WaitOpen(); });
    // Read and queued behind the gate once the post returns: the center closes only after that.
    ASSERT_FALSE(postDistributedNotification(socket, "Name", "object", std::nullopt));
    center.reset();
    release.Open();
    // An empty block run in turn on the serial queue: when it returns, whatever was queued before
    // it has had its chance to run.
    ASSERT_FALSE(dispatch::syncOn(*queue, [] {}));
    EXPECT_TRUE(Received().empty());
}

// An admitted poster that keeps its post coming a byte at a time, each byte well within the read
// limit of the one before: the others are read meanwhile, and it is dropped at its deadline.
TEST_F(DistributedNotificationCenterTest, APosterSendingAByteNowAndThenHoldsNoOtherPostBack) {
    // Unscaled, a byte goes out every 400 ms against a deadline at 800 ms. A binary property list
    // takes at least 40 bytes for its header and trailer, so the frame would need over 16 s and
    // cannot be whole in time.
    const auto readLimit = zv::testing::Scaled(std::chrono::milliseconds(800));
    auto center = Start([](std::uint32_t) { return true; }, readLimit);
    auto slow = Connect();
    const std::string frame = Frame("Slow");
    std::atomic<bool> dropped{false};
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
        for (std::size_t sent = 0; sent < frame.size() && !stop; ++sent) {
            // The poster learns that the center closed the connection only from a send that fails.
            if (socket::sendNoSignal(slow.get(), &frame[sent], 1, 0) != 1) {
                dropped = true;
                return;
            }
            std::this_thread::sleep_for(readLimit / 2);  // the poster's pace, within every per-read limit
        }
    });
    ASSERT_FALSE(postDistributedNotification(socket, "Name", "object", std::nullopt));
    // The wait is half the read limit, so a center that read its posters one after another would
    // still be busy with the slow one when it ends.
    EXPECT_TRUE(zv::testing::Eventually([&] { return !Received().empty(); }, readLimit / 2))
        << "the other post waited for the slow one";
    EXPECT_FALSE(dropped.load()) << "dropped before its deadline";
    EXPECT_TRUE(zv::testing::Eventually([&] { return dropped.load(); }, readLimit * 4))
        << "still read past its deadline";
    // The thread uses the frame, the connection and both flags, so it is joined before they go out
    // of scope.
    stop = true;
    dribble.join();
    EXPECT_EQ(Received().size(), 1u);
}

// One user's silent connections take that user's places and no more: the next ones are closed at
// once, and root's post is read while they wait.
TEST_F(DistributedNotificationCenterTest, OneUsersSilentConnectionsTakeOnlyItsPlaces) {
    // With the default limit of 2 s, the silent connections could expire before root's post, and
    // nothing would show that it was read beside them.
    auto center = Start([](std::uint32_t) { return true; }, zv::testing::kPatience);
    namespace fs = std::filesystem;
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    // Two past the bound: of 6 connections 4 are kept and 2 closed, which is the count the child
    // prints.
    constexpr std::size_t kOpened = DistributedNotificationCenter::kPostsPerUser + 2;
    auto user = zv::testing::ChildProcess::Fork([&] {
        if (::setuid(65534) != 0) {
            std::_Exit(3);
        }
        std::vector<zv::testing::UniqueFd> connections;
        for (std::size_t i = 0; i < kOpened; ++i) {
            connections.push_back(Connect());
        }
        // Closed by the center: at their end. Counted once two are, or when the wait is over.
        const auto closed = [&] {
            std::vector<pollfd> ready;
            for (auto& connection : connections) {
                ready.push_back({connection.get(), POLLIN, 0});
            }
            // The center sends nothing to its posters, so a connection with an event is one that
            // has been closed. The zero timeout makes this a count of the present state, not a
            // wait.
            return ::poll(ready.data(), ready.size(), 0);
        };
        zv::testing::Eventually([&] { return closed() >= 2; }, std::chrono::seconds(5));
        std::printf("closed %d\n", closed());
        // Output to a pipe is held back until flushed, and the child stays alive while its parent
        // waits for this line.
        std::fflush(stdout);
        // Keeps the child and its connections open until the parent closes the input; an earlier
        // exit would free the places the test wants taken.
        while (std::getchar() != EOF) {
        }
    });
    ASSERT_TRUE(user);
    EXPECT_EQ(user->WaitForLine("closed "), "closed 2");
    ASSERT_FALSE(postDistributedNotification(socket, "Name", "object", std::nullopt));
    EXPECT_TRUE(zv::testing::Eventually([&] { return !Received().empty(); }, 2s));
    user->CloseInput();
    EXPECT_EQ(user->WaitForExit(), 0);
}

// The process is out of descriptors while a poster waits in the backlog: the center stops
// watching its socket for a moment at a time, says so once, and reads the post once a descriptor
// is free.
TEST_F(DistributedNotificationCenterTest, AtTheDescriptorLimitTheCenterPausesWithOneLineAndThenServes) {
    auto center = Start([](std::uint32_t) { return true; });
    // Opened before the limit is lowered, since no socket can be opened after that; connecting it
    // later needs no new descriptor.
    zv::testing::UniqueFd poster(socket::openStreamSocket(false));
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    std::vector<zv::testing::UniqueFd> filling;
    // The copy gets the lowest free number, and the limit is set just above it. With 0 to 8 in use
    // it is 9 and the limit becomes 10, leaving no number free. The loop below takes any that were
    // freed meanwhile.
    filling.emplace_back(::dup(0));
    limit.rlim_cur = static_cast<rlim_t>(filling.back().get() + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    for (int fd; (fd = ::dup(0)) >= 0;) {
        filling.emplace_back(fd);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(::connect(poster.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Processor time is measured for the whole process, the center's thread included, while the
    // connection waits to be accepted.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto window = std::chrono::milliseconds(1000);
    zv::testing::Settle(window);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // The descriptors and the old limit are given back before the results are checked, so a failed
    // check does not leave the process at its limit.
    filling.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    const auto used = [](const rusage& usage) {
        // User and system time are added, because a thread spinning on poll and accept spends much
        // of its time in the kernel.
        return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    // A center retrying without a pause would use close to the full 1000 ms; with 250 ms between
    // tries it makes about four, far below the 250 ms allowed here.
    EXPECT_LT(used(after) - used(before), window / 4) << "the center spun on its socket";
    const auto lines = Logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(std::strerror(EMFILE)), std::string::npos) << lines[0];

    // Sent on the connection that waited through the shortage, so its delivery shows that the
    // connection was kept and accepted afterwards.
    const std::string frame = Frame("Name");
    ASSERT_EQ(socket::sendNoSignal(poster.get(), frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    EXPECT_TRUE(zv::testing::Eventually([&] { return !Received().empty(); }));
    EXPECT_EQ(Logged().size(), 1u);
}

TEST(NotificationMessageTest, RoundTripsAndRefusesWhatIsNotANamedNotification) {
    plist::PropertyDictionary info;
    info.set("events", plist::PropertyValue(plist::PropertyArray{}));
    const auto bytes = encodeNotificationMessage("Name", "object", plist::PropertyValue(info));
    ASSERT_TRUE(bytes);
    // The uid is an arbitrary number, to show that it is taken from the argument.
    const auto decoded = decodeNotificationMessage(*bytes, 501);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name, "Name");
    EXPECT_EQ(decoded->object, "object");
    EXPECT_EQ(*decoded->userInfo, plist::PropertyValue(info));
    EXPECT_EQ(decoded->posterUid, 501u);

    const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    // Each case fails at a different step of decoding: the parse, the dictionary root, a name that
    // is not a text, a missing object.
    for (const std::string& refused : {
             std::string("not a property list"),
             head + "<array><string>Name</string></array></plist>",
             head + "<dict><key>name</key><integer>1</integer><key>object</key><string>o</string></dict></plist>",
             head + "<dict><key>name</key><string>Name</string></dict></plist>",
         }) {
        EXPECT_FALSE(decodeNotificationMessage(refused, 0)) << refused;
    }
    // The encoder writes only the binary form, so this is where XML input is shown to be accepted,
    // here without user information.
    const auto bare =
        decodeNotificationMessage(head +
                                      "<dict><key>name</key><string>N</string><key>object</key><string>o</string>"
                                      "</dict></plist>",
                                  0);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->userInfo);
}

}  // namespace
}  // namespace platform::notify
