/*
 * Privileges and identities: the super-user switch of one thread, the
 * process's authorization reference (made directly or through a child),
 * its external form and rights. Code that touches the process-wide
 * reference runs in a forked child so every case starts without one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "lib/public/id.h"
#include "platform/identity/ThreadIdentity.h"
#include "testing/RunInChild.h"

using zv::testing::ChildOutcome;
using zv::testing::RunCheckedInChild;

using ::testing::HasSubstr;

namespace {

const uid_t kNobody = 65534;

/* Runs body on a thread of its own identity (nobody) and joins it. */
template <typename Body>
void
AsNobody(Body body)
{
   // The identity is set for this thread alone, so the rest of the process stays root. The join
   // lets body write to the caller's variables by reference, as they outlive the thread and are
   // read only after it has ended.
   std::thread worker([&] {
      // A failed assertion only leaves this lambda: body is skipped and the caller goes on with
      // the values it had set before.
      ASSERT_EQ(pthread_setugid_np(kNobody, kNobody), 0);
      body();
      // Gives up the thread's own identity and returns it to that of the process.
      pthread_setugid_np(KAUTH_UID_NONE, KAUTH_GID_NONE);
   });
   worker.join();
}

TEST(IdSuperUser, AlreadyRootHasNothingToRelease)
{
   ASSERT_EQ(geteuid(), 0u) << "needs root";
   // (uid_t)-1 means that nothing was switched. It must still be accepted by the release call,
   // which then leaves the ids alone.
   EXPECT_EQ(Id_AcquireSuperUser(), (uid_t)-1);
   Id_ReleaseSuperUser((uid_t)-1);
   EXPECT_EQ(geteuid(), 0u);
}

TEST(IdSuperUser, AThreadOfItsOwnIdentityGoesToRootAndBack)
{
   // The start values are the opposite of what is expected, so the checks fail if the body never
   // ran.
   uid_t acquired = 0;
   uid_t whileRoot = 1;
   uid_t afterRelease = 0;

   AsNobody([&] {
      acquired = Id_AcquireSuperUser();
      whileRoot = geteuid();
      // The release call needs the id that the acquire call returned, since that is the identity
      // it goes back to.
      Id_ReleaseSuperUser(acquired);
      afterRelease = geteuid();
   });
   EXPECT_EQ(acquired, kNobody);
   EXPECT_EQ(whileRoot, 0u);
   EXPECT_EQ(afterRelease, kNobody);
   // The main thread must not be affected by the other thread's switches.
   EXPECT_EQ(geteuid(), 0u);
}

TEST(IdSuperUser, ATestProgramRunsWithUnchangedIds)
{
   EXPECT_FALSE(Id_RunsWithChangedIds());
}

TEST(IdSetters, AreNotOfferedAndSaySo)
{
   // The setters change nothing: each returns -1 and logs a line. The prefix differs, XXXMACOS for
   // the first two and XXX for the last, and the checks below depend on it.
   ChildOutcome outcome = RunCheckedInChild([] {
      EXPECT_EQ(Id_SetGid(0), -1);
      EXPECT_EQ(Id_SetREUid(0, 0), -1);
      EXPECT_EQ(Id_SetRESUid(0, 0, 0), -1);
   });
   EXPECT_EQ(outcome.exitCode, 0);
   EXPECT_THAT(outcome.output, HasSubstr("XXXMACOS: implement Id_SetGid\n"));
   EXPECT_THAT(outcome.output, HasSubstr("XXXMACOS: implement Id_SetREUid\n"));
   EXPECT_THAT(outcome.output, HasSubstr("XXX: implement Id_SetRESUid\n"));
}

TEST(IdAuth, ExportedFormIsThirtyTwoBytesAndRootHoldsRights)
{
   ChildOutcome outcome = RunCheckedInChild([] {
      size_t size = 0;
      void *form = Id_AuthExportExternalForm(&size);

      if (form == NULL || size != 32) {
         // Separate exit codes show the parent which step failed: 2 for the exported form, 3 for
         // the right.
         _exit(2);
      }
      free(form);
      if (!Id_AuthRequestRight("system.privilege.admin", "Allow?", FALSE)) {
         _exit(3);
      }
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST(IdAuth, ARightIsRefusedToAThreadOfAnotherIdentity)
{
   ChildOutcome outcome = RunCheckedInChild([] {
      // Starts as TRUE, so the test also fails if the thread could not take its identity and never
      // asked.
      Bool granted = TRUE;

      AsNobody([&] { granted = Id_AuthRequestRight("system.privilege.admin", NULL, TRUE); });
      _exit(granted ? 2 : 0);
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST(IdAuth, AThreadOfItsOwnIdentityMakesTheReferenceInAChild)
{
   ChildOutcome outcome = RunCheckedInChild([] {
      void *ref = NULL;

      // The first request comes from the thread running as nobody, so the reference has to be made
      // on its behalf and stored for the whole process.
      AsNobody([&] { ref = IdAuthGet(); });
      if (ref == NULL) {
         _exit(2);
      }
      /* The reference made through the child is the process's, and root may use it. */
      if (IdAuthGet() != ref || !Id_AuthRequestRight("system.privilege.admin", NULL, FALSE)) {
         _exit(3);
      }
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

// One way to obtain the reference; the name serves both failure messages and the name of the test
// case.
struct ReferenceEntry {
   const char *name;
   void *(*get)(void);
};

/* IdAuthGet and the three entry points that share the body that creates the reference once. */
const ReferenceEntry kReferenceEntries[] = {
   {"IdAuthGet", IdAuthGet},
   {"IdAuthCreateOnce", IdAuthCreateOnce},
   {"Id_AuthCreateOnceAlias1", Id_AuthCreateOnceAlias1},
   {"Id_AuthCreateOnceAlias2", Id_AuthCreateOnceAlias2},
};

class IdAuthReference : public ::testing::TestWithParam<ReferenceEntry> {};

// Each case runs in a fresh child, so the entry point under test really is the first one called
// there. The loop then calls all of the entries, the first one again included, and each must
// return the same pointer.
TEST_P(IdAuthReference, WhicheverComesFirstMakesTheOneReferenceEveryOtherAnswers)
{
   ReferenceEntry first = GetParam();
   ChildOutcome outcome = RunCheckedInChild([first] {
      void *ref = first.get();

      ASSERT_NE(ref, nullptr);
      for (const ReferenceEntry &entry : kReferenceEntries) {
         EXPECT_EQ(entry.get(), ref) << entry.name;
      }
      EXPECT_TRUE(Id_AuthRequestRight("system.privilege.admin", NULL, FALSE));
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

// The generator names each case after its function. Such names must be unique and may hold only
// letters, digits and underscores, so a new table entry needs one too.
INSTANTIATE_TEST_SUITE_P(IdAuth, IdAuthReference, ::testing::ValuesIn(kReferenceEntries),
                         [](const ::testing::TestParamInfo<ReferenceEntry> &info) {
                            return std::string(info.param.name);
                         });

TEST(IdAuth, ImportsAFormOnceAndRefusesBadSizes)
{
   ChildOutcome exported = RunCheckedInChild([] {
      // The form travels through a pipe because the importer has to be forked before this process
      // makes a reference. Forked later, it would inherit the reference, and its Id_AuthSet would
      // end as in the second half of this test.
      int channel[2];
      ASSERT_EQ(pipe(channel), 0);
      /* A process that holds no reference yet imports the form of the one it was forked from. */
      pid_t child = fork();
      if (child == 0) {
         unsigned char form[32];
         // Without closing its own copy of the write end, the importer would never see the end of
         // the pipe and would hang if the exporter failed early.
         close(channel[1]);
         if (read(channel[0], form, sizeof form) != (ssize_t)sizeof form) {
            _exit(6);
         }
         // A wrong size or a missing form is refused without storing a reference, so the correct
         // call afterwards still succeeds in the same process.
         EXPECT_FALSE(Id_AuthSet(form, 31));
         EXPECT_FALSE(Id_AuthSet(form, 33));
         EXPECT_FALSE(Id_AuthSet(NULL, 32));
         // _exit skips the test framework's normal end, so failed expectations are folded into the
         // exit code by hand.
         _exit(Id_AuthSet(form, 32) && !::testing::Test::HasFailure() ? 0 : 4);
      }
      close(channel[0]);
      size_t size = 0;
      // Creates the reference here, after the fork, and returns an allocated copy of its form that
      // the caller frees.
      void *form = Id_AuthExportExternalForm(&size);
      ASSERT_NE(form, nullptr);
      ASSERT_EQ(write(channel[1], form, size), (ssize_t)size);
      free(form);
      int status = 0;
      // Also keeps the exporting process, which holds the reference, alive until the import is
      // done.
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
   });
   EXPECT_EQ(exported.exitCode, 0) << exported.output;
   EXPECT_THAT(exported.output, HasSubstr("Warning: Id_AuthSet: Invalid argument.\n"));

   // Exporting already made a reference in this process, so setting another ends it with code 1.
   // Code 9 would mean that Id_AuthSet had returned.
   ChildOutcome second = RunCheckedInChild([] {
      size_t size = 0;
      void *form = Id_AuthExportExternalForm(&size);

      Id_AuthSet(form, size);
      _exit(9);
   });
   EXPECT_EQ(second.exitCode, 1);
   EXPECT_THAT(second.output, HasSubstr("NOT_IMPLEMENTED"));
}

TEST(IdAuth, AForgedFormIsRefused)
{
   ChildOutcome outcome = RunCheckedInChild([] {
      // The size is right and the remaining 29 bytes are zero, so the form passes the size check
      // and is only refused when the system tries to import it, with a different warning.
      unsigned char forged[32] = {1, 2, 3};

      _exit(Id_AuthSet(forged, sizeof forged) ? 2 : 0);
   });
   EXPECT_EQ(outcome.exitCode, 0);
   EXPECT_THAT(outcome.output, HasSubstr("Warning: AuthorizationCreateFromExternalForm failed.\n"));
}

} // namespace
