#pragma once
// A thread of its own identity: the calling thread runs with another user and group while the
// rest of the process keeps the process's. The client services library lowers one thread
// this way and raises it back to the process's (root) identity around a privileged open.
//
//   pthread_setugid_np(501, 20);                       // only this thread is user 501 now
//   uid_t uid; gid_t gid;
//   pthread_getugid_np(&uid, &gid);                    // 0: 501 and 20
//   pthread_setugid_np(KAUTH_UID_NONE, KAUTH_GID_NONE); // back to the process's identity
//   pthread_getugid_np(&uid, &gid);                    // -1, errno ESRCH: none of its own
//
// Linux keeps credentials per thread; the raw set-id system calls change the calling thread's
// only (the C library's wrappers would change every thread). The process's identity is the one
// the thread ran with when it took an identity of its own. Setting a thread identity needs a
// saved user id of root. Every call acts on the calling thread alone; any thread may call.

#include <sys/types.h>

inline constexpr uid_t KAUTH_UID_NONE = static_cast<uid_t>(-101);
inline constexpr gid_t KAUTH_GID_NONE = static_cast<gid_t>(-101);

// Runs the calling thread as uid and gid (effective ids), or as the process again for
// KAUTH_UID_NONE and KAUTH_GID_NONE. 0, or -1 with errno.
int pthread_setugid_np(uid_t uid, gid_t gid);

// The calling thread's own identity: 0 with its effective ids while it has one, -1 with errno
// ESRCH when it runs with the process's identity.
int pthread_getugid_np(uid_t* uid, gid_t* gid);
