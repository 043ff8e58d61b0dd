/*
 * Exercises the authority through its public calls: references are created, exported, imported,
 * asked for a right and freed, and the status of each step is compared with the expected one. Two
 * helpers supply a live reference and a one-item rights request. The references sit in a table
 * shared by the whole process, so tests free what they create. The identity test needs root and a
 * second thread, and the fork test relies on parent and child holding the same sealing key.
 */
#include "platform/auth/Authorization.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/identity/ThreadIdentity.h"
#include "testing/ChildProcess.h"

namespace {

using zv::testing::ChildProcess;

// Uses EXPECT because ASSERT cannot return from a function with a result; after a failure the
// caller goes on with null.
AuthorizationRef NewReference() {
    AuthorizationRef reference = nullptr;
    EXPECT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &reference), errAuthorizationSuccess);
    return reference;
}

OSStatus AskForRight(AuthorizationRef reference) {
    AuthorizationItem item = {"system.privilege.admin", 0, nullptr, 0};
    AuthorizationRights rights = {1, &item};
    return AuthorizationCopyRights(reference, &rights, nullptr, kAuthorizationFlagExtendRights, nullptr);
}

TEST(AuthorizationTest, ExternalFormImportsAndDiffersPerReference) {
    AuthorizationRef first = NewReference();
    AuthorizationRef second = NewReference();
    AuthorizationExternalForm a;
    AuthorizationExternalForm b;
    ASSERT_EQ(AuthorizationMakeExternalForm(first, &a), errAuthorizationSuccess);
    ASSERT_EQ(AuthorizationMakeExternalForm(second, &b), errAuthorizationSuccess);
    EXPECT_NE(std::memcmp(a.bytes, b.bytes, sizeof a.bytes), 0);

    AuthorizationRef imported = nullptr;
    ASSERT_EQ(AuthorizationCreateFromExternalForm(&a, &imported), errAuthorizationSuccess);
    AuthorizationExternalForm again;
    ASSERT_EQ(AuthorizationMakeExternalForm(imported, &again), errAuthorizationSuccess);
    // The import keeps the nonce and the seal depends only on nonce and key, so exporting again
    // gives identical bytes.
    EXPECT_EQ(std::memcmp(a.bytes, again.bytes, sizeof a.bytes), 0);

    // first and imported share a nonce but are separate handles, so freeing one leaves the other
    // to be freed.
    for (AuthorizationRef reference : {first, second, imported}) {
        EXPECT_EQ(AuthorizationFree(reference, kAuthorizationFlagDefaults), errAuthorizationSuccess);
    }
}

TEST(AuthorizationTest, ForgedOrChangedFormsAreRefused) {
    AuthorizationRef reference = NewReference();
    AuthorizationExternalForm form;
    ASSERT_EQ(AuthorizationMakeExternalForm(reference, &form), errAuthorizationSuccess);

    AuthorizationRef imported = nullptr;
    // The first and last byte of the nonce (0, 15) and of the seal (16, 31), so a change at either
    // edge of both halves is covered.
    for (std::size_t i : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{31}}) {
        AuthorizationExternalForm changed = form;
        changed.bytes[i] ^= 1;
        EXPECT_EQ(AuthorizationCreateFromExternalForm(&changed, &imported), errAuthorizationInvalidRef) << i;
    }
    AuthorizationExternalForm zeros{};
    EXPECT_EQ(AuthorizationCreateFromExternalForm(&zeros, &imported), errAuthorizationInvalidRef);
    AuthorizationFree(reference, kAuthorizationFlagDefaults);
}

TEST(AuthorizationTest, AFreedReferenceIsNoLongerValid) {
    AuthorizationRef reference = NewReference();
    ASSERT_EQ(AuthorizationFree(reference, kAuthorizationFlagDefaults), errAuthorizationSuccess);
    AuthorizationExternalForm form;
    EXPECT_EQ(AuthorizationMakeExternalForm(reference, &form), errAuthorizationInvalidRef);
    EXPECT_EQ(AskForRight(reference), errAuthorizationInvalidRef);
    // A second free finds no entry and reports it, rather than releasing the object twice.
    EXPECT_EQ(AuthorizationFree(reference, kAuthorizationFlagDefaults), errAuthorizationInvalidRef);
}

TEST(AuthorizationTest, RightsGoToRootAndAreRefusedToAnotherIdentity) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    AuthorizationRef reference = NewReference();
    EXPECT_EQ(AskForRight(reference), errAuthorizationSuccess);

    // Starts as success, so the final check fails if the thread stops before asking.
    OSStatus asUser = errAuthorizationSuccess;
    // The changed identity belongs to this thread alone, and the test's own thread stays root. The
    // reference is shared, which shows that the answer follows the asking thread and not the
    // creator.
    std::thread user([&] {
        ASSERT_EQ(pthread_setugid_np(65534, 65534), 0);
        asUser = AskForRight(reference);
        pthread_setugid_np(KAUTH_UID_NONE, KAUTH_GID_NONE);
    });
    user.join();
    EXPECT_EQ(asUser, errAuthorizationDenied);
    AuthorizationFree(reference, kAuthorizationFlagDefaults);
}

// The reference is live, so both calls get past that check and fail on the set: first an item with
// a null name, then a null set.
TEST(AuthorizationTest, AnEmptyOrNamelessRightSetIsInvalid) {
    AuthorizationRef reference = NewReference();
    AuthorizationItem nameless = {nullptr, 0, nullptr, 0};
    AuthorizationRights rights = {1, &nameless};
    EXPECT_EQ(AuthorizationCopyRights(reference, &rights, nullptr, 0, nullptr), errAuthorizationInvalidSet);
    EXPECT_EQ(AuthorizationCopyRights(reference, nullptr, nullptr, 0, nullptr), errAuthorizationInvalidSet);
    AuthorizationFree(reference, kAuthorizationFlagDefaults);
}

TEST(AuthorizationTest, AFormMadeInAForkedChildImportsInTheParent) {
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    auto child = ChildProcess::Fork([&] {
        AuthorizationRef reference = nullptr;
        AuthorizationExternalForm form;
        // The child reports through its exit status, since a failed expectation would be recorded
        // only in its own copy of the test state. The 32 bytes fit in the pipe, so it can exit
        // before the parent reads.
        if (AuthorizationCreate(nullptr, nullptr, 0, &reference) != errAuthorizationSuccess ||
            AuthorizationMakeExternalForm(reference, &form) != errAuthorizationSuccess ||
            write(channel[1], form.bytes, sizeof form.bytes) != static_cast<ssize_t>(sizeof form.bytes)) {
            std::_Exit(1);
        }
        // Ends the child here without exit handlers, so it does not run on into the parent's part
        // of the test.
        std::_Exit(0);
    });
    ASSERT_TRUE(child);
    // With the parent's write end closed, a child that fails before writing gives end of file
    // instead of a read that blocks forever.
    close(channel[1]);
    AuthorizationExternalForm form;
    ASSERT_EQ(read(channel[0], form.bytes, sizeof form.bytes), static_cast<ssize_t>(sizeof form.bytes));
    close(channel[0]);
    EXPECT_EQ(child->WaitForExit(), 0);

    // The child's reference was never in this process's table; the form imports because the seal
    // checks out under the shared key.
    AuthorizationRef imported = nullptr;
    EXPECT_EQ(AuthorizationCreateFromExternalForm(&form, &imported), errAuthorizationSuccess);
    AuthorizationFree(imported, kAuthorizationFlagDefaults);
}

}  // namespace
