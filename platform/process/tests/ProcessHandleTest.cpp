#include "platform/process/ProcessHandle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "testing/ChildProcess.h"
#include "testing/SocketPair.h"
#include "testing/TempFolder.h"

namespace platform::process {
namespace {

TEST(ProcessHandle, FollowsTheProcessNotItsId) {
    const auto child = zv::testing::ChildProcess::Start("/bin/sleep", {"sleep", "30"});
    ASSERT_TRUE(child);
    const pid_t pid = child->pid();
    auto handle = ProcessHandle::open(pid);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->isRunning());

    // Ended but not yet reaped: the id still names it, yet it no longer runs.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(handle->isRunning());

    child->Stop();
    EXPECT_FALSE(handle->isRunning());

    ProcessHandle moved = std::move(*handle);
    EXPECT_FALSE(moved.isRunning());
}

TEST(ProcessHandle, NoHandleWithoutAProcess) {
    EXPECT_FALSE(ProcessHandle::open(0));
    EXPECT_FALSE(ProcessHandle::open(-1));
    EXPECT_TRUE(ProcessHandle::open(::getpid()));
}

// A listening socket in a temporary folder, and the connections a forked child makes to it.
class PeerSocket {
public:
    PeerSocket() : m_address(AddressIn(m_folder.path() / "peer")) {
        m_listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(m_listening, reinterpret_cast<const sockaddr*>(&m_address), sizeof(m_address)), 0);
        EXPECT_EQ(::listen(m_listening, 1), 0);
    }
    ~PeerSocket() { ::close(m_listening); }

    // A child that connects and holds the connection until its input ends.
    std::unique_ptr<zv::testing::ChildProcess> StartPeer() const {
        const sockaddr_un address = m_address;
        return zv::testing::ChildProcess::Fork([address] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
                ::_exit(3);
            char byte = 0;
            while (::read(STDIN_FILENO, &byte, 1) > 0) {
            }
        });
    }

    // The accepted end of the next connection; -1 when none came in time.
    int Accept() const {
        pollfd incoming{m_listening, POLLIN, 0};
        return ::poll(&incoming, 1, 10000) == 1 ? ::accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }

private:
    static sockaddr_un AddressIn(const std::filesystem::path& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        return address;
    }

    zv::testing::TempFolder m_folder;
    sockaddr_un m_address;
    int m_listening = -1;
};

TEST(ProcessHandle, OfSocketPeerNamesTheProcessThatConnected) {
    PeerSocket socket;
    auto peer = socket.StartPeer();
    ASSERT_TRUE(peer);
    const zv::testing::UniqueFd accepted(socket.Accept());
    ASSERT_NE(accepted.get(), -1);
    std::error_code ec;
    const auto handle = ProcessHandle::ofSocketPeer(accepted.get(), ec);
    ASSERT_TRUE(handle) << ec.message();
    EXPECT_EQ(handle->pid(), peer->pid());
    EXPECT_TRUE(handle->isRunning());

    // Both ends of a pair made here name this process.
    zv::testing::SocketPair pair;
    const auto self = ProcessHandle::ofSocketPeer(pair.a.get(), ec);
    ASSERT_TRUE(self) << ec.message();
    EXPECT_EQ(self->pid(), ::getpid());
    EXPECT_TRUE(self->isRunning());
}

TEST(ProcessHandle, OfSocketPeerStaysWithTheConnectingProcessWhenItsIdIsReused) {
    PeerSocket socket;
    auto peer = socket.StartPeer();
    ASSERT_TRUE(peer);
    const pid_t pid = peer->pid();
    const zv::testing::UniqueFd accepted(socket.Accept());
    ASSERT_NE(accepted.get(), -1);
    std::error_code ec;
    const auto takenAtAccept = ProcessHandle::ofSocketPeer(accepted.get(), ec);
    ASSERT_TRUE(takenAtAccept) << ec.message();

    // The peer goes and another process gets its id before anyone looks.
    peer->Stop();
    EXPECT_FALSE(takenAtAccept->isRunning());  // gone, whether or not its id comes back
    const auto successor = zv::testing::ChildProcess::StartAtPid(pid, "/bin/sleep", {"sleep", "30"});
    if (!successor)
        GTEST_SKIP() << "could not start a process under the reused id";
    EXPECT_FALSE(takenAtAccept->isRunning());
    // Taken only now, from the socket: still the process that connected, not the one at its id.
    const auto takenLate = ProcessHandle::ofSocketPeer(accepted.get(), ec);
    ASSERT_TRUE(takenLate) << ec.message();
    EXPECT_EQ(takenLate->pid(), pid);
    EXPECT_FALSE(takenLate->isRunning());
    // What a check by id alone would see.
    const auto byId = ProcessHandle::open(pid);
    ASSERT_TRUE(byId);
    EXPECT_TRUE(byId->isRunning());
}

TEST(ProcessHandle, OfSocketPeerFailsForWhatIsNotAConnectedSocket) {
    std::error_code ec;
    EXPECT_FALSE(ProcessHandle::ofSocketPeer(-1, ec));
    EXPECT_TRUE(ec);

    const zv::testing::UniqueFd unconnected(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_FALSE(ProcessHandle::ofSocketPeer(unconnected.get(), ec));
    EXPECT_TRUE(ec);

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const zv::testing::UniqueFd readEnd(fds[0]);
    const zv::testing::UniqueFd writeEnd(fds[1]);
    EXPECT_FALSE(ProcessHandle::ofSocketPeer(readEnd.get(), ec));
    EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace platform::process
