// Closing every inherited descriptor of a freshly forked child before it runs another program,
// except those it must keep. Async-signal-safe (no allocation, no locks), so it may run between
// fork and exec of a multi-threaded parent.
//
//   const int keep[] = {listenFd, keepAliveFd};
//   platform::host::closeDescriptorsExcept(3, keep, 2);
#pragma once

#include <cstddef>

namespace platform::host {

// Closes every open descriptor numbered lowest or above that is not listed in keep.
void closeDescriptorsExcept(int lowest, const int* keep, std::size_t keepCount);

}  // namespace platform::host
