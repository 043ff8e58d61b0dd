#pragma once
// Closes descriptors that other processes handed over, away from every loop and lock. A close
// of a file on a user's FUSE mount sends that user's server a FLUSH and waits for its answer,
// uninterruptibly: on a loop, one such descriptor would hold every other client for good, and
// the process past SIGKILL. Closed here, it holds one closer thread and nothing else.
//
//   if (!classifyHandedDescriptor(fd).servesAsLifeline()) closeHandedDescriptor(fd);
//
// The descriptor leaves the process's table at once when its close begins (only the closing
// thread waits), so a closer that hangs costs a thread, not a descriptor. A new closer thread
// is started when every closer is inside a close and another descriptor waits, up to
// kMaxClosers; past that the descriptors wait in turn. The closers are never joined: a closer
// may wait for ever. Any thread; the calls never wait on a close.

#include <chrono>
#include <cstddef>

namespace platform::userfiles {

inline constexpr std::size_t kMaxClosers = 16;

// Hands the descriptor to the closers; the caller no longer owns it.
void closeHandedDescriptor(int descriptor);

// Waits, at most `limit`, until a closer has taken every descriptor handed over so far and its
// close has taken it out of the process's table (told from the kernel's /proc/self/fdinfo, not
// asked of the file system); whether they all were. A process about to fork calls it first: a
// child forked while a descriptor is still in the table holds a copy of it, and that copy's close
// at the child's exec may wait as long. Call it from the thread that opens descriptors, so that
// no number is reused meanwhile.
bool awaitHandedDescriptorsTaken(std::chrono::milliseconds limit);

// Descriptors handed to the closers and not yet closed, and closers inside a close that has
// not returned (for tests and for a status line).
std::size_t handedDescriptorsWaiting();
std::size_t closersInAClose();

}  // namespace platform::userfiles
