/*
 * Tells whether a thread of this process is runnable or blocked from the state letter in its /proc
 * stat line. A file that cannot be opened or read, as for a thread that has exited, gives Unknown,
 * and so does a line that does not parse.
 */
#include "platform/dispatch/ThreadState.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace platform::dispatch {

pid_t ThreadState::currentId() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

ThreadState::Kind ThreadState::of(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Kind::Unknown;
  char line[512];
  ssize_t got = ::read(fd, line, sizeof line);
  ::close(fd);
  if (got <= 0) return Kind::Unknown;
  return fromStatLine(line, static_cast<std::size_t>(got));
}

ThreadState::Kind ThreadState::fromStatLine(const char* line, std::size_t size) {
  // The name ends at the last ')': it is the only field that may contain one.
  const char* end = line + size;
  const char* close = nullptr;
  // In "7 (a)b) S 1" the first ')' belongs to the name; the last, at index 6, puts the state at
  // index 8, which gives Blocked.
  for (const char* at = line; at != end; ++at) {
    if (*at == ')') close = at;
  }
  // The text must still hold the ')', a space and the letter, as the buffer has no terminator.
  if (close == nullptr || end - close < 3 || close[1] != ' ') return Kind::Unknown;
  switch (close[2]) {
    case 'R':
      return Kind::Runnable;
    case 'S':
    case 'D':
    case 'T':
    case 't':
    case 'W':
    case 'P':
    case 'I':
      return Kind::Blocked;
    default:
      return Kind::Unknown;  // zombie or dead: the thread is leaving
  }
}

}  // namespace platform::dispatch
