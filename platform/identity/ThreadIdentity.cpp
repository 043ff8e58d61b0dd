// Per-thread identity on Linux: credentials belong to each task, so the raw setresuid and
// setresgid system calls change the calling thread alone. A thread remembers the ids it ran
// with before it took an identity of its own; those are the process's identity it goes back to.
#include "platform/identity/ThreadIdentity.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

const uid_t kUnchanged = static_cast<uid_t>(-1);

struct ProcessIds {
    bool ownIdentity = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

thread_local ProcessIds processIds;

int setThreadEffectiveUid(uid_t uid) {
    return static_cast<int>(syscall(SYS_setresuid, kUnchanged, uid, kUnchanged));
}

int setThreadEffectiveGid(gid_t gid) {
    return static_cast<int>(syscall(SYS_setresgid, kUnchanged, gid, kUnchanged));
}

// Runs the calling thread as uid and gid. The group can change only while the thread is
// privileged, so it goes back to the process's user first, then sets the group, then the user.
int setThreadIds(uid_t uid, gid_t gid) {
    if (geteuid() != processIds.uid && setThreadEffectiveUid(processIds.uid) != 0) {
        return -1;
    }
    if (getegid() != gid && setThreadEffectiveGid(gid) != 0) {
        return -1;
    }
    if (geteuid() != uid && setThreadEffectiveUid(uid) != 0) {
        return -1;
    }
    return 0;
}

}  // namespace

int pthread_setugid_np(uid_t uid, gid_t gid) {
    if (!processIds.ownIdentity) {
        if (uid == KAUTH_UID_NONE && gid == KAUTH_GID_NONE) {
            return 0;
        }
        processIds.uid = geteuid();
        processIds.gid = getegid();
    }
    const bool revert = uid == KAUTH_UID_NONE && gid == KAUTH_GID_NONE;
    if (uid == KAUTH_UID_NONE) {
        uid = processIds.uid;
    }
    if (gid == KAUTH_GID_NONE) {
        gid = processIds.gid;
    }
    if (setThreadIds(uid, gid) != 0) {
        const int error = errno;
        // Half a change is no identity at all: back to the process's.
        setThreadIds(processIds.uid, processIds.gid);
        processIds.ownIdentity = geteuid() != processIds.uid || getegid() != processIds.gid;
        errno = error;
        return -1;
    }
    processIds.ownIdentity = !revert;
    return 0;
}

int pthread_getugid_np(uid_t* uid, gid_t* gid) {
    if (!processIds.ownIdentity) {
        errno = ESRCH;
        return -1;
    }
    // The system calls answer for the calling thread.
    *uid = geteuid();
    *gid = getegid();
    return 0;
}
