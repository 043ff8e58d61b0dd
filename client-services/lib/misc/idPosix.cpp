/*
 * Privileges and identities (public header lib/public/id.h). The thread
 * switch uses the platform's per-thread identity: "no identity" puts the
 * thread back on the process's (root) identity. The process's one
 * authorization reference is made on first use; a thread that runs under an
 * identity of its own makes it in a child process, so that the reference
 * belongs to the process identity, and imports the child's external form.
 */
#include "lib/public/id.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/public/csVerify.h"
#include "lib/public/log.h"
#include "platform/auth/Authorization.h"
#include "platform/identity/SetIdMark.h"
#include "platform/identity/ThreadIdentity.h"

// One status byte, 1 for success and 0 for failure, followed by the external form. Both ends move
// exactly this many bytes, so the child sends the whole message after a failure too.
#define ID_AUTH_MESSAGE_SIZE (1 + kAuthorizationExternalFormLength)

// NULL until IdAuthCreateOnce or Id_AuthSet stores a reference. Both store by compare-and-swap
// from NULL, so a stored reference is not replaced while others use it.
static std::atomic<AuthorizationRef> idAuthRef{NULL};

// Returns the value to hand to Id_ReleaseSuperUser: the caller's effective uid, or (uid_t)-1 when
// it was already root and nothing has to be undone. For uid 501 the thread drops its own identity,
// 501 is returned, and the release puts 501 back.
uid_t
Id_AcquireSuperUser(void)
{
   uid_t uid = geteuid();

   // -1 is the "nothing to undo" mark, so it must not occur as a real uid.
   VERIFY(uid != (uid_t)-1);
   if (uid == 0) {
      return (uid_t)-1;
   }
   pthread_setugid_np(KAUTH_UID_NONE, KAUTH_GID_NONE);
   return uid;
}

// Must run on the thread that acquired, since the identity belongs to the thread. It does nothing
// for (uid_t)-1 or when the thread already runs as uid; a failed switch is logged but not reported
// to the caller.
void
Id_ReleaseSuperUser(uid_t uid)
{
   if (uid == (uid_t)-1 || geteuid() == uid) {
      return;
   }
   if (pthread_setugid_np(uid, getgid()) != 0) {
      Log("Failed to release super user privileges.\n");
   }
}

Bool
Id_RunsWithChangedIds(void)
{
   // issetugid() also catches a process that started with changed ids, even if its real and
   // effective ids agree by now.
   return getuid() != geteuid() || getgid() != getegid() || issetugid() != 0;
}

int
Id_SetGid(gid_t)
{
   Log("XXXMACOS: implement %s\n", __FUNCTION__);
   return -1;
}

int
Id_SetREUid(uid_t, uid_t)
{
   Log("XXXMACOS: implement %s\n", __FUNCTION__);
   return -1;
}

int
Id_SetRESUid(uid_t, uid_t, uid_t)
{
   Log("XXX: implement %s\n", "Id_SetRESUid");
   return -1;
}

/* Reads or writes all of size bytes; FALSE on a failure or an early end. */
static Bool
IdTransfer(int fd, void *buffer, size_t size, Bool reading)
{
   size_t done = 0;

   // A stream socket may move fewer bytes than asked for; done counts them, and the next round
   // goes on from there.
   while (done < size) {
      ssize_t n = reading ? read(fd, (char *)buffer + done, size - done)
                          : write(fd, (const char *)buffer + done, size - done);

      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         return FALSE;
      }
      done += (size_t)n;
   }
   return TRUE;
}

/* The child's half: a reference and its form, handed over, then wait for the release byte. */
[[noreturn]] static void
IdAuthChild(int fd)
{
   unsigned char message[ID_AUTH_MESSAGE_SIZE];
   AuthorizationRef ref = NULL;
   AuthorizationExternalForm form;
   OSStatus status;
   char release;

   memset(message, 0, sizeof message);
   status = AuthorizationCreate(NULL, NULL, kAuthorizationFlagDefaults, &ref);
   if (status != errAuthorizationSuccess) {
      Warning("%s: child AuthorizationCreate() failed: %d.\n", "IdAuthCreateWithFork", (int)status);
   } else if ((status = AuthorizationMakeExternalForm(ref, &form)) != errAuthorizationSuccess) {
      Warning("%s: child AuthorizationMakeExternalForm() failed: %d.\n", "IdAuthCreateWithFork",
              (int)status);
   } else {
      message[0] = 1;
      memcpy(message + 1, form.bytes, sizeof form.bytes);
   }
   if (!IdTransfer(fd, message, sizeof message, FALSE)) {
      // _exit skips the exit handlers and stdio buffers that fork copied from the parent.
      _exit(0);
   }
   // The child stays alive until the parent has imported the form, because the reference behind it
   // is the child's. A byte, an end of stream or an error other than EINTR ends the wait.
   while (read(fd, &release, 1) < 0 && errno == EINTR) {
   }
   _exit(0);
}

static AuthorizationRef
IdAuthCreateWithFork(void)
{
   int sockets[2];
   unsigned char message[ID_AUTH_MESSAGE_SIZE];
   AuthorizationRef ref = NULL;
   pid_t child;
   char release = 1;

   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) {
      Warning("%s: socketpair() failed.\n", __FUNCTION__);
      return NULL;
   }
   child = fork();
   if (child < 0) {
      Warning("%s: fork() failed.\n", __FUNCTION__);
      close(sockets[0]);
      close(sockets[1]);
      return NULL;
   }
   if (child == 0) {
      close(sockets[0]);
      IdAuthChild(sockets[1]);
   }

   if (!IdTransfer(sockets[0], message, sizeof message, TRUE)) {
      Warning("%s: parent read() failed because child died.\n", __FUNCTION__);
   } else if (message[0] == 1) {
      AuthorizationExternalForm form;

      memcpy(form.bytes, message + 1, sizeof form.bytes);
      if (AuthorizationCreateFromExternalForm(&form, &ref) != errAuthorizationSuccess) {
         Warning("%s: parent AuthorizationCreateFromExternalForm() failed.\n", __FUNCTION__);
         ref = NULL;
      }
   }
   // Comes after the import, and is sent after a failure too: the child may still be blocked in
   // its read, and the waitpid below would then not return.
   IdTransfer(sockets[0], &release, 1, FALSE);
   // Reaps the child so that no zombie is left; an interrupting signal just restarts the wait.
   for (;;) {
      pid_t result = waitpid(child, NULL, 0);

      if (result < 0 && errno == EINTR) {
         continue;
      }
      VERIFY(result == child);
      break;
   }
   close(sockets[0]);
   close(sockets[1]);
   return ref;
}

static AuthorizationRef
IdAuthCreate(void)
{
   uid_t uid;
   gid_t gid;
   AuthorizationRef ref = NULL;
   OSStatus status;

   // Success means that the thread has an identity of its own, ESRCH that it runs under the
   // process's, where the reference can be made directly. After another errno the identity is
   // unknown, so none is made.
   if (pthread_getugid_np(&uid, &gid) == 0) {
      return IdAuthCreateWithFork();
   }
   if (errno != ESRCH) {
      Warning("%s: gettid failed, error %d.\n", __FUNCTION__, errno);
      return NULL;
   }
   status = AuthorizationCreate(NULL, NULL, kAuthorizationFlagDefaults, &ref);
   if (status != errAuthorizationSuccess) {
      Warning("%s: AuthorizationCreate failed, error %d.\n", __FUNCTION__, (int)status);
      return NULL;
   }
   return ref;
}

// Threads may race here: several can create a reference, one exchange wins, and a loser frees its
// own. A failed creation leaves the slot NULL, so the next call tries again.
void *
IdAuthCreateOnce(void)
{
   AuthorizationRef current = idAuthRef.load();

   if (current == NULL) {
      AuthorizationRef fresh = IdAuthCreate();

      if (fresh != NULL && !idAuthRef.compare_exchange_strong(current, fresh)) {
         AuthorizationFree(fresh, kAuthorizationFlagDefaults);
         // The failed exchange has loaded the winner's reference into current.
         return current;
      }
      current = fresh;
   }
   return current;
}

void *
Id_AuthCreateOnceAlias1(void)
{
   return IdAuthCreateOnce();
}

void *
Id_AuthCreateOnceAlias2(void)
{
   return IdAuthCreateOnce();
}

void *
IdAuthGet(void)
{
   AuthorizationRef ref = (AuthorizationRef)IdAuthCreateOnce();

   if (ref == NULL) {
      Log("%s: Failed to obtain an AuthorizationRef.\n", __FUNCTION__);
   }
   return ref;
}

// The form is allocated with malloc and belongs to the caller. NULL means failure, and *size is
// then left unwritten.
void *
Id_AuthExportExternalForm(size_t *size)
{
   AuthorizationRef ref = (AuthorizationRef)IdAuthGet();
   AuthorizationExternalForm *form;

   if (ref == NULL) {
      return NULL;
   }
   form = (AuthorizationExternalForm *)malloc(sizeof *form);
   if (form == NULL) {
      Warning("Unable to allocate an AuthorizationExternalForm.\n");
      return NULL;
   }
   if (AuthorizationMakeExternalForm(ref, form) != errAuthorizationSuccess) {
      Warning("AuthorizationMakeExternalForm() failed.\n");
      free(form);
      return NULL;
   }
   *size = sizeof *form;
   return form;
}

// Imports a form such as Id_AuthExportExternalForm returns. It has to run before the first use of
// the reference in this process, because the slot must still be NULL.
Bool
Id_AuthSet(const void *externalForm, size_t size)
{
   AuthorizationExternalForm form;
   AuthorizationRef ref = NULL;
   AuthorizationRef expected = NULL;

   if (externalForm == NULL || size != sizeof form) {
      Warning("%s: Invalid argument.\n", __FUNCTION__);
      return FALSE;
   }
   memcpy(form.bytes, externalForm, sizeof form.bytes);
   if (AuthorizationCreateFromExternalForm(&form, &ref) != errAuthorizationSuccess) {
      Warning("AuthorizationCreateFromExternalForm failed.\n");
      return FALSE;
   }
   if (!idAuthRef.compare_exchange_strong(expected, ref)) {
      /* Replacing a reference that others may hold is not supported. */
      NOT_IMPLEMENTED();
   }
   return TRUE;
}

Bool
Id_AuthRequestRight(const char *rightName, const char *prompt, Bool allowInteraction)
{
   AuthorizationRef ref = (AuthorizationRef)IdAuthGet();
   AuthorizationItem right = {rightName, 0, NULL, 0};
   AuthorizationRights rights = {1, &right};
   AuthorizationItem promptItem = {kAuthorizationEnvironmentPrompt, 0, NULL, 0};
   AuthorizationEnvironment environment = {0, NULL};
   AuthorizationFlags flags = kAuthorizationFlagExtendRights;

   if (ref == NULL) {
      return FALSE;
   }
   // The item borrows the caller's prompt, which is enough because it is used during this call
   // alone. Without a prompt the environment stays empty.
   if (prompt != NULL) {
      promptItem.valueLength = strlen(prompt);
      promptItem.value = (void *)prompt;
      environment.count = 1;
      environment.items = &promptItem;
   }
   if (allowInteraction) {
      flags |= kAuthorizationFlagInteractionAllowed;
   }
   // The granted set is not asked for (NULL): with a single right, the status alone is the answer.
   return AuthorizationCopyRights(ref, &rights, &environment, flags, NULL) ==
          errAuthorizationSuccess;
}
