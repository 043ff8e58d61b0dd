// The socket calls against real socket pairs and a real listening socket: descriptors are
// closed across exec, and a send to a peer that has gone fails with EPIPE instead of killing
// the process with SIGPIPE (the test would die if it did).
#include "platform/socket/Socket.h"

#include <fcntl.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "testing/TempFolder.h"

namespace {

using namespace platform::socket;

// The descriptor must be open: for a bad one fcntl gives -1, which has every bit set and would
// read as closed across exec. The tests assert the descriptor first.
bool closedAcrossExec(int fd) {
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// GoogleTest builds a new fixture for each test, so the socket path belongs to one test's folder
// object.
class SocketTest : public ::testing::Test {
protected:
    sockaddr_un address() const {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, (m_folder / "s").c_str());
        return a;
    }
    zv::testing::TempFolder m_folder;
};

TEST_F(SocketTest, SocketsAndAcceptedConnectionsAreClosedAcrossExec) {
    for (const bool nonBlocking : {false, true}) {
        const int fd = openStreamSocket(nonBlocking);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(closedAcrossExec(fd));
        EXPECT_EQ((::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0, nonBlocking);
        ::close(fd);
    }

    const int listening = openStreamSocket(false);
    const sockaddr_un a = address();
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    const int client = openStreamSocket(false);
    // The connection waits in the listen backlog, so connect returns before anyone accepts and one
    // thread can play both sides.
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    const int accepted = acceptConnection(listening, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_TRUE(closedAcrossExec(accepted));
    for (const int fd : {accepted, client, listening})
        ::close(fd);
}

TEST_F(SocketTest, AcceptOnANonSocketFailsLikeTheSystemCall) {
    // -1 names no open descriptor, hence EBADF; an open descriptor that is no socket would give
    // ENOTSOCK.
    EXPECT_EQ(acceptConnection(-1, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(SocketTest, SendsToAPeerThatHasGoneFailWithEpipe) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    // Flags of 0 show that the wrapper itself adds MSG_NOSIGNAL.
    EXPECT_EQ(sendNoSignal(pair[0], "x", 1, 0), -1);
    EXPECT_EQ(errno, EPIPE);

    char byte = 'y';
    iovec piece{&byte, 1};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    // Here the caller passes a flag of its own, which must be combined with MSG_NOSIGNAL and not
    // replace it.
    EXPECT_EQ(sendMessageNoSignal(pair[0], &message, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(pair[0]);
}

TEST_F(SocketTest, SendsReachALivePeer) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(sendNoSignal(pair[0], "abc", 3, 0), 3);
    // Three bytes arrive in four zeroed ones, so the last stays as the terminator EXPECT_STREQ
    // needs.
    char buffer[4] = {};
    EXPECT_EQ(::read(pair[1], buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "abc");
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST_F(SocketTest, OnlyLocalSocketsAreLocalSockets) {
    int pair[2];
    // A datagram pair, because the answer depends on the domain and not on the socket type.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    EXPECT_TRUE(isLocalSocket(pair[0]));
    const int local = openStreamSocket(false);
    EXPECT_TRUE(isLocalSocket(local));
    const int internet = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(internet, 0);
    EXPECT_FALSE(isLocalSocket(internet));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // For a pipe end and for -1 getsockopt itself fails, and that counts as not local; the
    // internet socket above answers with another domain.
    EXPECT_FALSE(isLocalSocket(ends[0]));
    EXPECT_FALSE(isLocalSocket(-1));
    for (int fd : {pair[0], pair[1], local, internet, ends[0], ends[1]}) {
        ::close(fd);
    }
}

}  // namespace
