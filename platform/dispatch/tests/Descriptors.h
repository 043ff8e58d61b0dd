/*
 * Gives each descriptor one move-only owner that closes it, and builds non-blocking, close-on-exec
 * pairs from two such owners. If the system call fails, both ends stay at -1.
 */
#pragma once
// Pipes and socket pairs that close themselves, for tests of descriptor sources.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace platform::dispatch::testing {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // The number leaves other before reset looks at fd_, so a self-move finds -1, closes nothing
    // and stores the number back.
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      read.reset(fds[0]);
      write.reset(fds[1]);
    }
  }
};

struct SocketPair {
  Fd a;
  Fd b;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
      a.reset(fds[0]);
      b.reset(fds[1]);
    }
  }
};

}  // namespace platform::dispatch::testing
