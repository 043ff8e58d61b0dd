/*
 * Checks socketPeer against peers whose ids are known: this process through a socket pair, and a
 * forked child with another user id through a listening socket. The last test covers descriptors
 * that have no peer, where only ec matters.
 */
#include "platform/process/SocketPeer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "testing/ChildProcess.h"
#include "testing/SocketPair.h"

namespace platform::process {
namespace {

TEST(SocketPeerTest, ReportsTheConnectingProcess) {
    zv::testing::SocketPair pair;
    std::error_code ec;
    const auto peer = socketPeer(pair.a.get(), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(peer.pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(peer.uid, ::geteuid());
    EXPECT_EQ(peer.gid, ::getegid());
}

TEST(SocketPeerTest, ReportsTheEffectiveUserOfAPeerInAnotherProcess) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to change the child's user";
    const auto path = std::filesystem::temp_directory_path() / ("socket-peer-" + std::to_string(::getpid()));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Listening starts before the fork, so the child's connect cannot come too early and be
    // refused.
    ASSERT_EQ(::listen(listener, 1), 0);
    std::filesystem::permissions(path, std::filesystem::perms::all);  // the child connects as another user

    const auto child = zv::testing::ChildProcess::Fork(
        [&address] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
                ::_exit(3);
            char byte = 0;
            (void)::read(fd, &byte, 1);  // holds the connection until the parent has looked
        },
        zv::testing::ChildOptions::AsUser(65534));
    ASSERT_TRUE(child);
    pollfd incoming{listener, POLLIN, 0};
    // Stays -1 when no connection comes within 10 s; socketPeer then fails, and ec reports it
    // after the cleanup.
    const int accepted = ::poll(&incoming, 1, 10000) == 1 ? ::accept(listener, nullptr, nullptr) : -1;
    std::error_code ec;
    const auto peer = socketPeer(accepted, ec);
    ::close(accepted);
    // Must follow the close of accepted: that ends the child's read and lets it exit. Status 3
    // would mean that its connect failed.
    const auto status = child->WaitForExit();
    ::close(listener);
    std::filesystem::remove(path);

    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(peer.pid, static_cast<std::uint32_t>(child->pid()));
    EXPECT_EQ(peer.uid, 65534u);
    EXPECT_EQ(status, 0);
}

TEST(SocketPeerTest, FailsForWhatIsNotAConnectedSocket) {
    std::error_code ec;
    socketPeer(-1, ec);
    EXPECT_TRUE(ec);

    const int unconnected = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Here the kernel does answer, but with pid 0, which socketPeer turns into an error. It clears
    // ec first, so the error left by the call on -1 cannot pass this check.
    socketPeer(unconnected, ec);
    ::close(unconnected);
    EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace platform::process
