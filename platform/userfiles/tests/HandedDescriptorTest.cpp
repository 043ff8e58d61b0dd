// Each kind of descriptor a peer may hand over, made for real, told apart without a look at any
// file system; and the mount table's kinds read from a prepared table.
#include "platform/userfiles/HandedDescriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/userfiles/MountMap.h"
#include "testing/TempFolder.h"
#include "testing/UniqueFd.h"

namespace platform::userfiles {
namespace {

using zv::testing::UniqueFd;

// Holds what a case opened until the test body ends. add() hands the number back unchanged, so a
// failed open's -1 still reaches the ASSERT_GE of the test.
struct Kept {
    std::vector<UniqueFd> descriptors;
    int add(int fd) {
        descriptors.emplace_back(fd);
        return fd;
    }
};

// One row of the table: make opens the descriptor, leaves its ownership with Kept and returns the
// number to classify, or a negative one when the setup failed.
struct HandedCase {
    std::string name;
    std::function<int(Kept&, const std::filesystem::path&)> make;
    HandedKind kind;
    bool lifeline;
};

class HandedKinds : public ::testing::TestWithParam<HandedCase> {};

// kept is declared after folder, so the descriptors are closed before the folder goes. Kind and
// lifeline are checked apart because one kind can give either answer: a connected stream socket
// serves as a lifeline, an unconnected one does not.
TEST_P(HandedKinds, AreToldApartAndOnlyWhatTheReceiverCannotKeepAliveIsALifeline) {
    zv::testing::TempFolder folder;
    Kept kept;
    const int fd = GetParam().make(kept, folder.path());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const HandedDescriptor handed = classifyHandedDescriptor(fd);
    EXPECT_EQ(handed.kind, GetParam().kind);
    EXPECT_EQ(handed.servesAsLifeline(), GetParam().lifeline);
}

// Keeps both ends, though only one is returned: with the other end closed, the case would classify
// a pipe whose peer is gone. end is an index into pipe2's pair, 0 for reading and 1 for writing.
int Pipe(Kept& kept, int end) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return -1;
    }
    kept.add(ends[0]);
    kept.add(ends[1]);
    return ends[end];
}

// The peer ends[1] stays open in kept, so the returned ends[0] is still connected when it is
// classified.
int Pair(Kept& kept, int type) {
    int ends[2];
    if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends) != 0) {
        return -1;
    }
    kept.add(ends[1]);
    return kept.add(ends[0]);
}

// O_NONBLOCK lets a FIFO be opened for reading while nobody writes to it; without it the open
// would wait for a writer and the test would hang.
int Fifo(Kept& kept, const std::filesystem::path& folder, int flags) {
    const auto path = folder / "fifo";
    if (::mkfifo(path.c_str(), 0600) != 0) {
        return -1;
    }
    return kept.add(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC));
}

// The last argument makes each row's name part of the test's name, so names must be unique and
// hold only letters, digits and underscores. The row "Closed" opens nothing: it returns the number
// 1000, which passes ASSERT_GE and must still be classified, as other.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HandedKinds,
    ::testing::Values(
        HandedCase{"PipeReadEnd", [](Kept& k, const auto&) { return Pipe(k, 0); }, HandedKind::pipeReadEnd, true},
        HandedCase{"PipeWriteEnd", [](Kept& k, const auto&) { return Pipe(k, 1); }, HandedKind::pipeWriteEnd, false},
        HandedCase{"FifoForReading", [](Kept& k, const auto& f) { return Fifo(k, f, O_RDONLY); }, HandedKind::fifo,
                   false},
        HandedCase{"FifoBothWays", [](Kept& k, const auto& f) { return Fifo(k, f, O_RDWR); }, HandedKind::fifo, false},
        HandedCase{"FifoAsPathOnly", [](Kept& k, const auto& f) { return Fifo(k, f, O_PATH); }, HandedKind::pathOnly,
                   false},
        HandedCase{"ConnectedStream", [](Kept& k, const auto&) { return Pair(k, SOCK_STREAM); },
                   HandedKind::localStreamSocket, true},
        HandedCase{"ConnectedSeqpacket", [](Kept& k, const auto&) { return Pair(k, SOCK_SEQPACKET); },
                   HandedKind::localSeqpacketSocket, true},
        HandedCase{"ConnectedDatagram", [](Kept& k, const auto&) { return Pair(k, SOCK_DGRAM); },
                   HandedKind::localDatagramSocket, false},
        HandedCase{"UnboundDatagram",
                   [](Kept& k, const auto&) { return k.add(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)); },
                   HandedKind::localDatagramSocket, false},
        HandedCase{"UnconnectedStream",
                   [](Kept& k, const auto&) { return k.add(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); },
                   HandedKind::localStreamSocket, false},
        HandedCase{"TcpSocket",
                   [](Kept& k, const auto&) { return k.add(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); },
                   HandedKind::otherSocket, false},
        HandedCase{"RegularFile",
                   [](Kept& k, const auto& f) {
                       return k.add(::open((f / "file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
                   },
                   HandedKind::other, false},
        HandedCase{"EventDescriptor", [](Kept& k, const auto&) { return k.add(::eventfd(0, EFD_CLOEXEC)); },
                   HandedKind::other, false},
        HandedCase{"Closed", [](Kept&, const auto&) { return 1000; }, HandedKind::other, false}),
    [](const auto& info) { return info.param.name; });

// The inode that classifying one end reports must be the one localPeerInode finds from the
// opposite end, checked in both directions.
TEST(localPeerInode, NamesTheSocketAtTheOtherEnd) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const UniqueFd first(ends[0]);
    const UniqueFd second(ends[1]);
    const auto firstInode = classifyHandedDescriptor(first.get()).inode;
    const auto secondInode = classifyHandedDescriptor(second.get()).inode;
    // Zero is also the answer for a socket without a peer, and equal inodes would let a function
    // that returns the socket's own inode pass, so both are ruled out before the comparison.
    ASSERT_NE(firstInode, 0u);
    ASSERT_NE(secondInode, firstInode);
    EXPECT_EQ(localPeerInode(first.get()), secondInode);
    EXPECT_EQ(localPeerInode(second.get()), firstInode);
    const UniqueFd lone(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(localPeerInode(lone.get()), 0u);
}

TEST(MountMap, KnowsEachMountsKindAndWhichWaitOnTheWay) {
    zv::testing::TempFolder folder;
    const auto table = folder.Write("mountinfo",
                                    "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                    "2 1 0:40 / /home rw - ext4 /dev/sda2 rw\n"
                                    "3 2 0:41 / /home/alice/share rw - fuse.sshfs alice@host: rw\n"
                                    "4 1 0:42 / /net rw - autofs auto.net rw\n"
                                    "5 1 0:43 / /mnt/nfs rw - nfs4 server:/ rw\n");
    const MountMap mounts = MountMap::read(table);
    EXPECT_EQ(mounts.kindOf(2), procfs::FileSystemKind::local);
    EXPECT_EQ(mounts.kindOf(3), procfs::FileSystemKind::served);
    // No line of the table has id 9, so there is no kind to give.
    EXPECT_EQ(mounts.kindOf(9), std::nullopt);
    // The share lies beneath /home/alice, not on the way to it, so the path meets only the local
    // mounts 1 and 2.
    EXPECT_EQ(mounts.waitingOnTheWay("/home/alice"), nullptr);
    EXPECT_EQ(mounts.waitingOnTheWay("/home/alice/shared"), nullptr) << "a name that only starts alike";
    // Asserted rather than expected, since the next line dereferences the answer for the same
    // mount. The mount point itself counts as on the way, just as docs beneath it does.
    ASSERT_NE(mounts.waitingOnTheWay("/home/alice/share/docs"), nullptr);
    EXPECT_EQ(mounts.waitingOnTheWay("/home/alice/share")->mountId, 3u);
    EXPECT_EQ(mounts.waitingOnTheWay("/net/host")->kind, procfs::FileSystemKind::automount);
    EXPECT_EQ(mounts.waitingOnTheWay("/mnt/nfs")->kind, procfs::FileSystemKind::network);
    // A table that cannot be read gives a map without mounts: even id 1, which the prepared table
    // has, is unknown.
    EXPECT_EQ(MountMap::read(folder / "absent").kindOf(1), std::nullopt);
}

}  // namespace
}  // namespace platform::userfiles
