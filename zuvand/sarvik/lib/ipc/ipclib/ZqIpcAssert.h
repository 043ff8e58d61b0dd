// Invariant checks of the IPC library that stay on in release builds.
//
// A broken invariant here means corrupted framing state; going on would read or write outside a
// buffer, so the process stops with the condition's text, file and line.
//
//   ZQIPC_ASSERT(lock.owns_lock());
//
// A class whose implementation spans several files names its own file in every check, so a
// failure reads the same whichever of its files the check sits in:
//
//   ZQIPC_ASSERT_IN("ZqIpclibLinkUdsPosix.cpp", lock.owns_lock());
#pragma once

namespace sarvik::ipc {

[[noreturn]] void assertionFailed(const char* condition, const char* file, int line);
// As above, reporting the file named `fileName` in the folder of `file`.
[[noreturn]] void assertionFailedIn(const char* condition, const char* file, const char* fileName, int line);

}  // namespace sarvik::ipc

#define ZQIPC_ASSERT(condition)                                             \
    do {                                                                    \
        if (!(condition)) {                                                 \
            ::sarvik::ipc::assertionFailed(#condition, __FILE__, __LINE__); \
        }                                                                   \
    } while (false)

#define ZQIPC_ASSERT_IN(fileName, condition)                                            \
    do {                                                                                \
        if (!(condition)) {                                                             \
            ::sarvik::ipc::assertionFailedIn(#condition, __FILE__, fileName, __LINE__); \
        }                                                                               \
    } while (false)
