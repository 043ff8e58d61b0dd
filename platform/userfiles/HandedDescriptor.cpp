/*
 * Tells what sort of object an inherited descriptor number refers to, by asking the kernel about
 * the descriptor and never reading from it. classifyHandedDescriptor() tests from the most
 * restrictive case down, path-only, then socket, then pipe, and takes inode numbers from the names
 * under /proc/self/fd. localPeerInode() starts from the same socket inode and asks the kernel's
 * socket diagnostics over netlink for the other end's. In both, an inode of 0 means that none was
 * found, whatever the reason.
 */
#include "platform/userfiles/HandedDescriptor.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/userfiles/Descriptor.h"

namespace platform::userfiles {
namespace {

// The inode in /proc's name of an anonymous object ("pipe:[4711]", "socket:[4711]"), or 0 for
// a file that has a path. The name comes from the kernel's dentry, not from the file system.
std::uint64_t anonymousInode(int descriptor, std::string_view kind) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char target[64];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0) {
        return 0;
    }
    // readlink writes no terminating NUL, so the returned length alone bounds the name. A path cut
    // off at the buffer's end does no harm, as it starts with "/" and fails the match on kind.
    const std::string_view name(target, static_cast<std::size_t>(length));
    if (!name.starts_with(kind) || name.size() < kind.size() + 3 || name[kind.size()] != ':' || name.back() != ']') {
        return 0;
    }
    std::uint64_t inode = 0;
    // For "pipe:[4711]", 11 characters with a kind of 4, this takes 4 characters from position 6:
    // "4711".
    for (const char digit : name.substr(kind.size() + 2, name.size() - kind.size() - 3)) {
        if (digit < '0' || digit > '9') {
            return 0;
        }
        inode = inode * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    return inode;
}

bool socketOption(int descriptor, int option, int& value) {
    socklen_t length = sizeof value;
    return ::getsockopt(descriptor, SOL_SOCKET, option, &value, &length) == 0;
}

// getpeername fails on a socket without a peer, such as a listening one, so success alone is the
// answer and the address is dropped.
bool hasPeer(int descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    return ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0;
}

HandedKind localSocketKind(int type) {
    switch (type) {
        case SOCK_STREAM:
            return HandedKind::localStreamSocket;
        case SOCK_SEQPACKET:
            return HandedKind::localSeqpacketSocket;
        default:
            return HandedKind::localDatagramSocket;
    }
}

}  // namespace

// Accepts the kinds whose reader sees end of file once the last copy of the other end is closed. A
// datagram socket gives no such sign, and a stream socket without a peer has no other end to lose.
bool HandedDescriptor::servesAsLifeline() const {
    switch (kind) {
        case HandedKind::pipeReadEnd:
            return true;
        case HandedKind::localStreamSocket:
        case HandedKind::localSeqpacketSocket:
            return connected;
        default:
            return false;
    }
}

HandedDescriptor classifyHandedDescriptor(int descriptor) {
    HandedDescriptor handed;
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0) {
        return handed;
    }
    // Must come before the other tests: socket and pipe calls fail with EBADF on an O_PATH
    // descriptor, which would then leave with the default kind.
    if ((flags & O_PATH) == O_PATH) {
        handed.kind = HandedKind::pathOnly;
        return handed;
    }
    int domain = 0;
    int type = 0;
    if (socketOption(descriptor, SO_DOMAIN, domain) && socketOption(descriptor, SO_TYPE, type)) {
        handed.kind = domain == AF_UNIX ? localSocketKind(type) : HandedKind::otherSocket;
        handed.connected = hasPeer(descriptor);
        handed.inode = anonymousInode(descriptor, "socket");
        return handed;
    }
    // Succeeds for anonymous pipes and named FIFOs alike. Only the /proc name separates them,
    // since a FIFO shows its path there and so yields inode 0.
    if (::fcntl(descriptor, F_GETPIPE_SZ) >= 0) {
        handed.inode = anonymousInode(descriptor, "pipe");
        if (handed.inode == 0) {
            handed.kind = HandedKind::fifo;
        } else {
            // Anything but read-only counts as the write end, a pipe reopened for both directions
            // included.
            handed.kind = (flags & O_ACCMODE) == O_RDONLY ? HandedKind::pipeReadEnd : HandedKind::pipeWriteEnd;
        }
    }
    return handed;
}

std::uint64_t localPeerInode(int descriptor) {
    const std::uint64_t inode = anonymousInode(descriptor, "socket");
    if (inode == 0) {
        return 0;
    }
    Descriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag) {
        return 0;
    }
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP the kernel looks up the one socket named by udiag_ino instead of listing
    // them all.
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_ino = static_cast<std::uint32_t>(inode);
    // All ones in both halves means "no cookie". Any other value has to match the socket's own
    // cookie or the lookup is refused.
    ask.request.udiag_cookie[0] = ask.request.udiag_cookie[1] = ~0u;
    ask.request.udiag_show = UDIAG_SHOW_PEER;
    // nl_pid stays 0, which addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        return 0;
    }
    alignas(nlmsghdr) char answer[8192];
    const ssize_t got = ::recv(diag.get(), answer, sizeof answer, 0);
    if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) {
        return 0;
    }
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    // A failed lookup comes back as an NLMSG_ERROR message, so the type is checked before the
    // payload is read as unix_diag_msg.
    if (!NLMSG_OK(header, static_cast<unsigned>(got)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
        return 0;
    }
    const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
    // The headers take 32 bytes, so a 48-byte message leaves 16 for attributes. A message shorter
    // than 32 makes this negative, and RTA_OK ends the loop at once.
    auto remaining = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
    for (auto* attribute = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(attribute, remaining);
         attribute = RTA_NEXT(attribute, remaining)) {
        if (attribute->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
            std::uint32_t peer = 0;
            std::memcpy(&peer, RTA_DATA(attribute), sizeof peer);
            return peer;
        }
    }
    return 0;
}

}  // namespace platform::userfiles
