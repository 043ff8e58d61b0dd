#include "platform/process/SocketPeer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace platform::process {
namespace {

class SocketPair {
public:
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds), 0); }
    ~SocketPair() {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    int first() const { return m_fds[0]; }
    int second() const { return m_fds[1]; }

private:
    int m_fds[2] = {-1, -1};
};

TEST(SocketPeerTest, ReportsTheConnectingProcess) {
    SocketPair pair;
    std::error_code ec;
    const auto peer = SocketPeer(pair.first(), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(peer.pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(peer.uid, ::geteuid());
    EXPECT_EQ(peer.gid, ::getegid());
}

TEST(SocketPeerTest, ReportsTheEffectiveUserOfAPeerInAnotherProcess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the child's user";
    const auto path = std::filesystem::temp_directory_path() / ("socket-peer-" + std::to_string(::getpid()));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::filesystem::permissions(path, std::filesystem::perms::all);  // the child connects as another user

    const pid_t child = ::fork();
    if (child == 0) {
        if (::seteuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(3);
        char byte = 0;
        (void)::read(fd, &byte, 1);  // holds the connection until the parent has looked
        ::_exit(0);
    }
    pollfd incoming{listener, POLLIN, 0};
    const int accepted = ::poll(&incoming, 1, 10000) == 1 ? ::accept(listener, nullptr, nullptr) : -1;
    std::error_code ec;
    const auto peer = SocketPeer(accepted, ec);
    ::close(accepted);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(listener);
    std::filesystem::remove(path);

    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(peer.pid, static_cast<std::uint32_t>(child));
    EXPECT_EQ(peer.uid, 65534u);
    EXPECT_EQ(status, 0);
}

TEST(SocketPeerTest, FailsForWhatIsNotAConnectedSocket) {
    std::error_code ec;
    SocketPeer(-1, ec);
    EXPECT_TRUE(ec);

    const int unconnected = ::socket(AF_UNIX, SOCK_STREAM, 0);
    SocketPeer(unconnected, ec);
    ::close(unconnected);
    EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace platform::process
