#pragma once
// What a descriptor another process handed over is, told apart without asking any file system.
// A descriptor received over a socket may be a file of the sender's own FUSE mount: an fstat, a
// read or a close of it waits for that user's server, uninterruptibly, for as long as it stays
// silent. So the kind comes only from what the kernel keeps about the open file itself: its
// open flags (F_GETFL), whether it is a pipe (F_GETPIPE_SZ), a socket's domain and type
// (SO_DOMAIN, SO_TYPE), and the name /proc gives an anonymous pipe or socket ("pipe:[n]").
//
//   const HandedDescriptor handed = classifyHandedDescriptor(fd);
//   if (!handed.servesAsLifeline()) closeHandedDescriptor(fd);      // HandedDescriptorCloser.h
//
// A lifeline is what the receiver cannot keep alive itself: the read end of an anonymous pipe
// opened for reading only, or a connected local stream or seqpacket socket. A write end, a
// FIFO (which anyone may open again by its name), a FIFO opened both ways, a datagram or
// listening socket, a socket of another domain and a path-only (O_PATH) descriptor are not.
// Stateless; any thread.

#include <cstdint>

namespace platform::userfiles {

enum class HandedKind {
    pipeReadEnd,        // an anonymous pipe, open for reading only
    pipeWriteEnd,       // an anonymous pipe, open for writing
    fifo,               // a named pipe, however it is open
    localStreamSocket,  // AF_UNIX, SOCK_STREAM
    localSeqpacketSocket,
    localDatagramSocket,
    otherSocket,  // a socket of another domain (TCP: its close may linger)
    pathOnly,     // O_PATH: names a file without opening it
    other,        // a file, a device, an event or timer descriptor, ...
};

struct HandedDescriptor {
    HandedKind kind = HandedKind::other;
    bool connected = false;   // sockets: it has a peer
    std::uint64_t inode = 0;  // anonymous pipes and sockets: the kernel's inode number, else 0

    bool servesAsLifeline() const;
};

// Its kind, or HandedKind::other (and nothing more) when the descriptor is not open.
HandedDescriptor classifyHandedDescriptor(int descriptor);

// The inode of the socket at the other end of a connected local socket, from the kernel's socket
// table; 0 when it has none or the kernel does not tell. Two handed sockets of which each is the
// other's peer keep each other alive in the receiver.
std::uint64_t localPeerInode(int descriptor);

}  // namespace platform::userfiles
