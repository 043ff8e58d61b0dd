// Invariant checks of the IPC library that stay on in release builds.
//
// A broken invariant here means corrupted framing state; going on would read or write outside a
// buffer, so the process stops with the condition's text and the file and line of the check.
//
//   ZQIPC_ASSERT(lock.owns_lock());
#pragma once

#include "platform/base/Fatal.h"

#define ZQIPC_ASSERT(condition) \
    ((condition) ? (void)0 : ::platform::base::fatal("ipclib assertion failed: " #condition))
