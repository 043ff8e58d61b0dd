/*
 * Runs the thread identity calls against the kernel's real credentials and checks the set-id mark
 * of the test program itself. The tests that switch identity need root and skip themselves
 * otherwise. A switch made on the main thread is reverted before the test ends, while a worker may
 * finish unprivileged, because its credentials end with it. Workers hand their findings back
 * through captured locals, which are read only after join.
 */
#include "platform/identity/SetIdMark.h"
#include "platform/identity/ThreadIdentity.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

namespace {

const uid_t kNobody = 65534;
const gid_t kNogroup = 65534;

TEST(ThreadIdentityTest, ProcessIdentityIsNoneOfTheThreadsOwn) {
    uid_t uid = 1;
    gid_t gid = 1;

    // Cleared first, so that ESRCH can only come from the call under test.
    errno = 0;
    EXPECT_EQ(pthread_getugid_np(&uid, &gid), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ThreadIdentityTest, ChangesTheCallingThreadOnlyAndComesBack) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    // The starting values differ from the expected ones, so a worker that stops early at a failed
    // ASSERT, which leaves only the lambda, still fails the checks after join.
    uid_t seenUid = 0;
    gid_t seenGid = 0;
    uid_t uidWhileChanged = 0;
    int errnoAfterRevert = 0;
    uid_t uidAfterRevert = 1;

    std::thread worker([&] {
        ASSERT_EQ(pthread_setugid_np(kNobody, kNogroup), 0);
        uidWhileChanged = geteuid();
        ASSERT_EQ(pthread_getugid_np(&seenUid, &seenGid), 0);
        ASSERT_EQ(pthread_setugid_np(KAUTH_UID_NONE, KAUTH_GID_NONE), 0);
        uid_t uid;
        gid_t gid;
        EXPECT_EQ(pthread_getugid_np(&uid, &gid), -1);
        // errno belongs to the thread, so it has to be copied here; the main thread could not see
        // it.
        errnoAfterRevert = errno;
        uidAfterRevert = geteuid();
    });
    // The main thread is untouched while the worker runs as another user.
    worker.join();
    EXPECT_EQ(uidWhileChanged, kNobody);
    EXPECT_EQ(seenUid, kNobody);
    EXPECT_EQ(seenGid, kNogroup);
    EXPECT_EQ(errnoAfterRevert, ESRCH);
    EXPECT_EQ(uidAfterRevert, 0u);
    EXPECT_EQ(geteuid(), 0u);
}

TEST(ThreadIdentityTest, OtherThreadsKeepTheProcessIdentity) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    // Holds the other thread back until the main thread has switched, so its reading falls inside
    // the changed period.
    std::promise<void> switched;
    uid_t otherThreadUid = 1;
    std::thread other([&] {
        switched.get_future().wait();
        otherThreadUid = geteuid();
    });
    ASSERT_EQ(pthread_setugid_np(kNobody, kNogroup), 0);
    uid_t mine = geteuid();
    switched.set_value();
    other.join();
    ASSERT_EQ(pthread_setugid_np(KAUTH_UID_NONE, KAUTH_GID_NONE), 0);
    // Checked only after the revert, with values taken earlier.
    EXPECT_EQ(mine, kNobody);
    EXPECT_EQ(otherThreadUid, 0u);
    EXPECT_EQ(geteuid(), 0u);
}

TEST(ThreadIdentityTest, AnUnprivilegedThreadCannotTakeAnotherUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    int result = 0;
    int error = 0;
    std::thread worker([&] {
        // A thread whose saved id is no longer root has nothing to go back to.
        ASSERT_EQ(syscall(SYS_setresuid, kNobody, kNobody, kNobody), 0);
        // The saved id is now 65534 too, so the call notes 65534 as the process's user. The
        // effective group is still root's, so the change to group 1 comes first and the kernel
        // refuses it; the rollback keeps that errno.
        result = pthread_setugid_np(1, 1);
        error = errno;
    });
    worker.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EPERM);
}

}  // namespace

namespace {

TEST(SetIdMarkTest, ATestProgramIsNotMarked) {
    EXPECT_EQ(issetugid(), 0);
}

}  // namespace
