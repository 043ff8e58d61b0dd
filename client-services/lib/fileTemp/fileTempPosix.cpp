/*
 * Safe temporary directories and numbered temporary names. A directory is
 * accepted only when lstat shows a real directory of the effective user
 * with bits 0700 (the set-group-id bit aside), so a link, a directory of
 * another user or one others may enter is never used. TMPDIR comes from
 * the environment, so it is trusted only when the program runs with the
 * ids it was started with: not a set-user-id file, and not marked by the
 * system as started with changed ids.
 */
#include "lib/public/fileTemp.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/public/config.h"
#include "lib/public/file.h"
#include "lib/public/log.h"
#include "lib/public/posix.h"
#include "lib/public/str.h"
#include "lib/public/userlock.h"
#include "lib/public/util.h"
#include "platform/host/ExecutablePath.h"
#include "platform/identity/SetIdMark.h"

namespace {

constexpr MX_Rank kSafeTmpDirLockRank = 0xF0007087;
constexpr int kRandomDirAttempts = 251;
constexpr uint32_t kTempNameAttempts = 0x3FFFFFFF;
constexpr char kSafePrefix[] = "quorvant";

std::atomic<MXUserExclLock *> gSafeTmpDirLock{nullptr};
/* Under the lock. */
char *gSharedSlot = NULL;
char *gPrivateSlot = NULL;
// The effective user both slots were found for. The start value is no valid user id, so the first
// successful lookup takes the reset branch with both slots still NULL.
uid_t gCachedUid = (uid_t)-1;
std::atomic<bool> gLoggedExecutable{false};
std::atomic<bool> gLoggedTmpDirOk{false};

// Compares type and permission bits in one step, so a sticky or wider mode fails just as a wrong
// type does: 02700 passes once the set-group-id bit is masked off, 01700 and 0750 do not. A path
// that cannot be examined is refused.
Bool
FileIsSafeDir(const char *path)
{
   struct stat info;

   if (Posix_Lstat(path, &info) != 0) {
      return FALSE;
   }
   return (info.st_mode & ~(mode_t)S_ISGID) == (S_IFDIR | 0700) && info.st_uid == geteuid();
}

/* mkdir 0700, or an existing directory that passes the safety test. */
Bool
FileMakeOrAcceptSafeDir(const char *path)
{
   // mkdir comes first, so there is no gap between a check and the creation; an existing entry is
   // examined only after EEXIST, and other errors refuse the path.
   if (Posix_Mkdir(path, 0700) == 0) {
      return TRUE;
   }
   return errno == EEXIST && FileIsSafeDir(path);
}

/* Whether TMPDIR may be believed: the program runs with the ids it was started with. */
Bool
FileTmpDirOk(void)
{
   std::error_code ec;
   std::string executable = platform::host::executablePath(ec);
   struct stat info;

   if (executable.empty()) {
      Warning("%s: proc_pidpath failure %d\n", "FileExecutablePath", ec.value());
      return FALSE;
   }
   if (!gLoggedExecutable.exchange(true)) {
      Log("%s: executable path '%s'\n", __FUNCTION__, executable.c_str());
   }
   if (Posix_Stat(executable.c_str(), &info) != 0) {
      Warning("%s: Posix_Stat failed on %s\n", __FUNCTION__, executable.c_str());
      return FALSE;
   }
   // The logged value covers the file's mode alone; the return below also needs issetugid to be 0,
   // so the log may say 1 while TMPDIR is refused.
   Bool ok = (info.st_mode & S_ISUID) == 0;
   if (!gLoggedTmpDirOk.exchange(true)) {
      Log("%s: TMPDIR ok %d\n", __FUNCTION__, ok);
   }
   /* A set-group-id file or file capabilities change ids too, without the set-user-id bit. */
   return ok && issetugid() == 0;
}

/* The expanded candidate when it is a writable directory; else NULL. */
char *
FileCandidate(const char *path)
{
   char *expanded;

   if (path == NULL) {
      return NULL;
   }
   expanded = Util_ExpandString(path);
   if (expanded != NULL && File_IsWritableDir(expanded)) {
      return expanded;
   }
   free(expanded);
   return NULL;
}

// Tries candidates in a fixed order and keeps the first that FileCandidate accepts: the
// tmpDirectory setting if useConfig is set, TMPDIR if FileTmpDirOk agrees, /var/tmp/, /tmp, "~",
// the current directory, the root. The caller frees the result, which is NULL when none is
// accepted.
char *
FileGetTmpDir(Bool useConfig)
{
   char *dir = NULL;

   if (useConfig) {
      char *configured = Config_GetString(NULL, "tmpDirectory");

      dir = FileCandidate(configured);
      free(configured);
   }
   if (dir == NULL) {
      const char *tmpdir = Posix_Getenv("TMPDIR");

      if (tmpdir != NULL && FileTmpDirOk()) {
         dir = FileCandidate(tmpdir);
      }
   }
   for (const char *fallback : {"/var/tmp/", "/tmp", "~"}) {
      if (dir == NULL) {
         dir = FileCandidate(fallback);
      }
   }
   if (dir == NULL) {
      char *cwd = File_Cwd(NULL);

      dir = FileCandidate(cwd);
      free(cwd);
   }
   if (dir == NULL) {
      dir = FileCandidate("/");
   }
   if (dir == NULL) {
      Warning("%s: Couldn't get a temporary directory\n", __FUNCTION__);
   }
   return dir;
}

// Gives the user part of a directory name, to be freed by the caller. User root in process 42
// gives "root", or "root_42" for the private kind; a user id 1000 without a name gives "uid_1000"
// or "uid_1000_42".
char *
FileGetUserIdentifier(Bool privateKind)
{
   struct passwd record;
   struct passwd *found = NULL;
   char buffer[128];
   uid_t uid = geteuid();
   char *user;

   // A lookup that works but finds no entry returns 0 and leaves found NULL, so both are tested.
   if (Posix_Getpwuid_r(uid, &record, buffer, sizeof buffer, &found) != 0 || found == NULL) {
      Warning("%s: Unable to retrieve the user name associated with UID %u.\n", "FileGetUserName",
              (unsigned)uid);
      Warning("%s: Failed to get user name, using UID.\n", __FUNCTION__);
      user = Str_SafeAsprintf(NULL, "uid_%u", (unsigned)uid);
   } else {
      user = Util_SafeStrdup(found->pw_name);
   }
   if (privateKind) {
      char *withPid = Str_SafeAsprintf(NULL, "%s_%u", user, (unsigned)getpid());

      free(user);
      user = withPid;
   }
   return user;
}

/* The first "<prefix>-<user>-..." directory of base that can be made or is safe. */
char *
FileReuseNumberedDir(const char *base, const char *userPart)
{
   // The closing dash keeps the kinds apart: "quorvant-root-" matches "quorvant-root-7" but
   // neither "quorvant-root" nor the private "quorvant-root_42-7".
   char *start = Str_SafeAsprintf(NULL, "%s-%s-", kSafePrefix, userPart);
   char **names = NULL;
   int count = File_ListDirectory(base, &names);
   char *found = NULL;

   // Runs on after a match because each listed name has to be freed; the found test stops further
   // candidates from being tried.
   for (int i = 0; i < count; i++) {
      if (found == NULL && strncmp(names[i], start, strlen(start)) == 0) {
         char *candidate = Str_SafeAsprintf(NULL, "%s/%s", base, names[i]);

         if (File_IsDirectory(candidate) && FileMakeOrAcceptSafeDir(candidate)) {
            found = candidate;
         } else {
            free(candidate);
         }
      }
      free(names[i]);
   }
   free(names);
   free(start);
   return found;
}

char *
FileCreateSafeTmpDir(const char *base, const char *userPart)
{
   char *path = NULL;

   for (int attempt = 0; attempt < kRandomDirAttempts; attempt++) {
      free(path);
      path =
         Str_SafeAsprintf(NULL, "%s/%s-%s-%u", base, kSafePrefix, userPart, File_RandomNumber());
      if (FileMakeOrAcceptSafeDir(path)) {
         return path;
      }
   }
   Warning("%s: Failed to create a safe temporary directory, path \"%s\". The maximum number of "
           "attempts was exceeded.\n",
           __FUNCTION__, path);
   free(path);
   return NULL;
}

// Answers from the slot of the wanted kind if it still holds good. Otherwise it finds a base
// directory and tries the plain name (shared kind only), then an existing numbered one, then a new
// one. The caller frees the result; the slot keeps a copy of its own.
char *
FileSafeTmpDirLookup(Bool useConfig, Bool privateKind)
{
   MXUserExclLock *lock =
      MXUser_CreateSingletonExclLock(&gSafeTmpDirLock, "getSafeTmpDirLock", kSafeTmpDirLockRank);
   char **slot = privateKind ? &gPrivateSlot : &gSharedSlot;
   char *result = NULL;
   char *base = NULL;
   char *userPart = NULL;

   MXUser_AcquireExclLock(lock);
   // The cached path is tested again on each call: a directory removed meanwhile is made anew
   // under the same name, and one whose owner or mode has changed leads to a fresh search.
   if (*slot != NULL && gCachedUid == geteuid() && FileMakeOrAcceptSafeDir(*slot)) {
      result = Util_SafeStrdup(*slot);
      goto done;
   }
   base = FileGetTmpDir(useConfig);
   if (base == NULL) {
      goto done;
   }
   userPart = FileGetUserIdentifier(privateKind);
   if (!privateKind) {
      char *candidate = Str_SafeAsprintf(NULL, "%s/%s-%s", base, kSafePrefix, userPart);

      if (FileMakeOrAcceptSafeDir(candidate)) {
         result = candidate;
      } else {
         free(candidate);
      }
   }
   if (result == NULL) {
      result = FileReuseNumberedDir(base, userPart);
   }
   if (result == NULL) {
      result = FileCreateSafeTmpDir(base, userPart);
   }
   if (result != NULL) {
      // After a change of effective user both slots belong to the former user, so both go. They
      // are set to NULL because the free of *slot follows.
      if (gCachedUid != geteuid()) {
         free(gSharedSlot);
         free(gPrivateSlot);
         gSharedSlot = NULL;
         gPrivateSlot = NULL;
         gCachedUid = geteuid();
      }
      free(*slot);
      *slot = Util_SafeStrdup(result);
   }

done:
   MXUser_ReleaseExclLock(lock);
   free(base);
   free(userPart);
   return result;
}

char *
FileNewSafeSubDir(const char *safeDir, const char *name)
{
   char *path;

   // FileMakeOrAcceptSafeDir would create a missing parent, so File_Exists goes first to make that
   // a failure.
   if (!File_Exists(safeDir) || !FileMakeOrAcceptSafeDir(safeDir)) {
      return NULL;
   }
   path = File_PathJoin(safeDir, name);
   if (!FileMakeOrAcceptSafeDir(path)) {
      free(path);
      return NULL;
   }
   return path;
}

} // namespace

char *
File_SafeTmpDirShared(Bool useConfig)
{
   return FileSafeTmpDirLookup(useConfig, FALSE);
}

char *
File_SafeTmpDirPrivate(Bool useConfig)
{
   return FileSafeTmpDirLookup(useConfig, TRUE);
}

char *
FileTempNameDefault(uint32_t number, void *prefix)
{
   return Str_SafeAsprintf(NULL, "%s%u", (const char *)prefix, number);
}

// Returns an open descriptor for a file, 0 for a directory, or -1 on failure. On success *path,
// when wanted, receives a string the caller frees; on failure it is NULL.
int
FileNewTempObject(const char *directory, Bool file, Bool safeSubdirectory, FileTempNameFn makeName,
                  void *data, char **path)
{
   // Kept between attempts, so a retry climbs from the last number by a random step of 0 to 255
   // before its parity is fixed. For a file at 7, a step of 4 gives (11 & ~1) + 1 = 11 and a step
   // of 5 gives 13.
   uint32_t number = 0;

   if (path != NULL) {
      *path = NULL;
   }
   if (directory == NULL || makeName == NULL) {
      errno = EFAULT;
      return -1;
   }
   for (uint32_t attempt = 0; attempt < kTempNameAttempts; attempt++) {
      /* Files take odd numbers, directories even ones, so the two never collide. */
      number = ((number + ((File_RandomNumber() >> 8) & 0xFF)) & ~1u) + (file ? 1u : 0u);
      char *name = makeName(number, data);
      char *objectPath = NULL;
      int result = -1;

      if (file) {
         objectPath = File_PathJoin(directory, name);
         // O_EXCL makes the existence test and the creation one step: a name already taken, even
         // by a link, fails with EEXIST and leads to the next number.
         result = Posix_Open(objectPath, O_CREAT | O_EXCL | O_RDWR, 0600);
      } else if (safeSubdirectory) {
         objectPath = FileNewSafeSubDir(directory, name);
         result = objectPath != NULL ? 0 : -1;
      } else {
         objectPath = File_PathJoin(directory, name);
         result = Posix_Mkdir(objectPath, 0700);
      }
      if (result >= 0) {
         free(name);
         if (path != NULL) {
            *path = objectPath;
         } else {
            free(objectPath);
         }
         return result;
      }
      // Only a taken name is worth another number; a missing directory would fail the same way
      // again. errno is saved because logging and freeing may change it.
      if (errno != EEXIST) {
         int error = errno;

         Log("FILE: Failed to create temporary %s; dir \"%s\", objName \"%s\", errno %d\n",
             file ? "file" : "directory", directory, name, error);
         free(name);
         free(objectPath);
         errno = error;
         return -1;
      }
      free(name);
      free(objectPath);
   }
   Warning("FILE: Failed to create temporary %s: The name space is full.\n",
           file ? "file" : "directory");
   errno = EAGAIN;
   return -1;
}

int
FileNewTempObjectPlain(const char *directory, Bool file, FileTempNameFn makeName, void *data,
                       char **path)
{
   return FileNewTempObject(directory, file, FALSE, makeName, data, path);
}

int
File_NewTempFile(const char *directory, const char *prefix, char **path)
{
   return FileNewTempObjectPlain(directory, TRUE, FileTempNameDefault, (void *)prefix, path);
}

// A full path as tag is split into directory and name prefix, and that directory is used as given.
// A bare tag, or NULL for the default prefix, goes into the shared directory. Returns the open
// descriptor or -1.
int
File_MakeSafeTemp(const char *tag, char **path)
{
   char *directory;
   char *prefix;
   int fd;

   if (tag != NULL && File_IsFullPath(tag)) {
      File_GetPathName(tag, &directory, &prefix);
   } else {
      directory = File_SafeTmpDirShared(TRUE);
      prefix = Util_SafeStrdup(tag == NULL ? "zenlith" : tag);
   }
   fd = directory == NULL ? -1 : File_NewTempFile(directory, prefix, path);
   free(directory);
   free(prefix);
   return fd;
}

char *
File_MakeSafeTempDir(const char *prefix)
{
   char *safeDir = File_SafeTmpDirShared(TRUE);
   char *path = NULL;

   if (safeDir != NULL) {
      // The return value is not needed: path is filled on success alone, so NULL reports the
      // failure.
      FileNewTempObject(safeDir, FALSE, TRUE, FileTempNameDefault,
                        (void *)(prefix == NULL ? "safeDir" : prefix), &path);
      free(safeDir);
   }
   return path;
}
