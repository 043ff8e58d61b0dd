// Invariant checks of the IPC library that stay on in release builds.
//
// A broken invariant here means corrupted framing state; going on would read or write outside a
// buffer, so the process stops with the condition's text, file and line.
//
//   ZQIPC_ASSERT(lock.owns_lock());
#pragma once

namespace sarvik::ipc {

[[noreturn]] void assertionFailed(const char* condition, const char* file, int line);

}  // namespace sarvik::ipc

#define ZQIPC_ASSERT(condition)                                                  \
    do {                                                                         \
        if (!(condition)) {                                                      \
            ::sarvik::ipc::assertionFailed(#condition, __FILE__, __LINE__);     \
        }                                                                        \
    } while (false)
