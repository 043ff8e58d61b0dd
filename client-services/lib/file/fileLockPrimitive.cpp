/*
 * Portable file locks (public header lib/public/fileLock.h) by Lamport's
 * bakery algorithm over a lock directory "<file>.lck". An entrant announces
 * that it is choosing by making "D<n>.lck", writes its record to
 * "E<n>.lck" with a number one above every number it sees, publishes it by
 * renaming it to "M<n>.lck" and removes its D entry. It then waits for every
 * member ahead of it (lower number, or equal number and lower name) that
 * conflicts with it to leave, while nobody is still choosing. Scanners
 * remove what is invalid: bad names, unreadable records, records of local
 * processes that are gone, and choosing markers older than about 8 s.
 *
 * The lock folder lies in a folder that other users may write: its name may
 * be a link, or be swapped for one at any moment. So it is opened once per
 * step without following a link (anything but a folder there counts as
 * "not a directory"), and everything inside it is made, read, renamed and
 * removed relative to that descriptor, never by a path.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/file/fileLockInt.h"
#include "lib/public/csVerify.h"
#include "lib/public/err.h"
#include "lib/public/file.h"
#include "lib/public/fileIO.h"
#include "lib/public/fileLock.h"
#include "lib/public/log.h"
#include "lib/public/msgList.h"
#include "lib/public/posix.h"
#include "lib/public/str.h"
#include "lib/public/util.h"

#define FILELOCK_SIGNATURE "FLCK"
#define FILELOCK_ENTRY_PROGRESS_MS 8000
#define FILELOCK_MARKER_STALE_MS 8000
#define FILELOCK_SCAN_PAUSE_MS 200
#define FILELOCK_DIR_UNREADABLE 33

struct FileLockHandle {
   char signature[4];
   uint8_t kind;
   char *pathName;
   char *lockFilePath; /* the member file, or &fileLockImplicit */
};

/* Stands for an implicit shared lock: one granted without files on a read-only folder. */
static char fileLockImplicit;

/* The lock folder as opened: its path for messages and its checksum, its descriptor for the rest.
 */
struct FileLockDir {
   const char *path;
   int fd;
};

static void FileLockFreeNames(char **names, int count);

typedef int (*FileLockScanCallback)(const FileLockDir *lockDir, const char *name,
                                    FileLockValues *memberValues, FileLockValues *myValues);

static char *
FileLockPath(const FileLockDir *lockDir, const char *name)
{
   return Str_SafeAsprintf(NULL, "%s/%s", lockDir->path, name);
}

/*
 * Opens the folder at path, never through a link; -1 with errno set
 * (ENOTDIR for a link or anything else that is not a folder).
 */
static int
FileLockOpenDir(const char *path)
{
   int fd = Posix_Open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

   if (fd < 0 && errno == ELOOP) {
      errno = ENOTDIR;
   }
   return fd;
}

/* The names in the folder (without "." and ".."), count returned; -1 and errno on failure. */
static int
FileLockListNames(int folder, char ***names)
{
   int fd = fcntl(folder, F_DUPFD_CLOEXEC, 0);
   DIR *listing = fd < 0 ? NULL : fdopendir(fd);
   int count = 0;
   int capacity = 0;
   struct dirent *entry;

   *names = NULL;
   if (listing == NULL) {
      int error = errno;

      if (fd >= 0) {
         close(fd);
      }
      errno = error;
      return -1;
   }
   /* The duplicate shares its offset with the folder's descriptor: start from the top. */
   rewinddir(listing);
   errno = 0;
   while ((entry = readdir(listing)) != NULL) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
         continue;
      }
      if (count == capacity) {
         capacity = capacity == 0 ? 16 : capacity * 2;
         *names = (char **)Util_SafeRealloc(*names, (size_t)capacity * sizeof **names);
      }
      (*names)[count++] = Util_SafeStrdup(entry->d_name);
   }
   if (errno != 0) {
      int error = errno;

      for (int i = 0; i < count; i++) {
         free((*names)[i]);
      }
      free(*names);
      *names = NULL;
      closedir(listing);
      errno = error;
      return -1;
   }
   closedir(listing);
   return count;
}

static char *
FileLockEntryName(char kind, uint32_t number)
{
   return Str_SafeAsprintf(NULL, "%c%05u%s", kind, number, FILELOCK_SUFFIX);
}

/* A letter M, D or E, five digits, ".lck". */
static Bool
FileLockValidName(const char *name)
{
   if (name[0] != 'M' && name[0] != 'D' && name[0] != 'E') {
      return FALSE;
   }
   for (int i = 1; i <= 5; i++) {
      if (name[i] < '0' || name[i] > '9') {
         return FALSE;
      }
   }
   return strcmp(name + 6, FILELOCK_SUFFIX) == 0;
}

static int
FileLockRemoveLockingFile(const FileLockDir *lockDir, const char *name)
{
   char *path = FileLockPath(lockDir, name);
   int error = unlinkat(lockDir->fd, name, 0) == 0 ? 0 : errno;

   if (error == ENOENT) {
      error = 0;
   }
   if (error != 0) {
      Warning("FILE: %s of '%s' failed: %s\n", __FUNCTION__, path, Err_ErrnoToString(error));
   }
   free(path);
   return error;
}

/* Removes an unreadable record; ENOENT (gone) or the unlink's error. */
static int
FileLockRemoveProblematic(const FileLockDir *lockDir, const char *path, const char *name,
                          char **fields, unsigned count)
{
   Warning("FILE: %s removing problematic lock file '%s'\n", "FileLockMemberValues", path);
   if (fields != NULL) {
      Log("FILE: %s '%s' contents are:\n", "FileLockMemberValues", name);
      for (unsigned i = 0; i < count; i++) {
         Log("FILE: %s %s argv[%u]: '%s'\n", "FileLockMemberValues", name, i, fields[i]);
      }
   }
   return unlinkat(lockDir->fd, name, 0) == 0 ? ENOENT : errno;
}

/* Whether the entry, not followed, is a regular file; a name that is gone counts as one. */
static Bool
FileLockIsRegularFile(const FileLockDir *lockDir, const char *name)
{
   struct stat info;

   return fstatat(lockDir->fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(info.st_mode);
}

/* Reads up to size bytes; the count read, -1 with errno on failure. */
static ssize_t
FileLockReadAll(int fd, char *buffer, size_t size)
{
   size_t done = 0;

   while (done < size) {
      ssize_t n = read(fd, buffer + done, size - done);

      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n < 0) {
         return -1;
      }
      if (n == 0) {
         break;
      }
      done += (size_t)n;
   }
   return (ssize_t)done;
}

/* Writes all of buffer; the count written, -1 with errno on failure. */
static ssize_t
FileLockWriteAll(int fd, const char *buffer, size_t size)
{
   size_t done = 0;

   while (done < size) {
      ssize_t n = write(fd, buffer + done, size - done);

      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         return n < 0 ? -1 : (ssize_t)done;
      }
      done += (size_t)n;
   }
   return (ssize_t)done;
}

/* Splits text at blanks into at most max fields; max + 1 means too many. */
static unsigned
FileLockSplit(char *text, char **fields, unsigned max)
{
   unsigned count = 0;
   char *save = NULL;

   for (char *field = strtok_r(text, " ", &save); field != NULL;
        field = strtok_r(NULL, " ", &save)) {
      if (count == max) {
         return max + 1;
      }
      fields[count++] = field;
   }
   return count;
}

/*
 * Reads and parses the record lockDir/name into values, whose texts point
 * into buffer (at least FILELOCK_DATA_SIZE * 2 bytes). ENOENT when the
 * record is gone or was removed as problematic.
 */
static int
FileLockMemberValues(const FileLockDir *lockDir, const char *name, char *buffer, size_t size,
                     FileLockValues *values)
{
   char *path = FileLockPath(lockDir, name);
   char *fields[FILELOCK_MAX_FIELDS + 1];
   struct stat info;
   uint64_t fileSize;
   ssize_t done;
   unsigned count;
   int error;
   int fd;

   VERIFY(size >= 2 * FILELOCK_DATA_SIZE + 1);
   /*
    * The lock folder is open to every user: what is planted there under a
    * member's name (a FIFO, a link) must neither hold the open nor be followed.
    */
   fd = openat(lockDir->fd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
   if (fd < 0) {
      error = errno;
      if (error != ENOENT) {
         Warning("FILE: %s open failure on '%s': %s\n", __FUNCTION__, path,
                 Err_ErrnoToString(error));
         if (!FileLockIsRegularFile(lockDir, name)) {
            error = FileLockRemoveProblematic(lockDir, path, name, NULL, 0);
         }
      }
      free(path);
      return error;
   }
   if (fstat(fd, &info) != 0) {
      error = errno;
      close(fd);
      if (error != ENOENT) {
         Warning("FILE: %s file size failure on '%s': %s\n", __FUNCTION__, path,
                 Err_ErrnoToString(error));
      }
      free(path);
      return error;
   }
   fileSize = (uint64_t)info.st_size;
   if (!S_ISREG(info.st_mode) || fileSize != FILELOCK_DATA_SIZE) {
      close(fd);
      Warning("FILE: %s file '%s': size %" PRIu64 ", required size %zd\n", __FUNCTION__, path,
              fileSize, (ssize_t)FILELOCK_DATA_SIZE);
      error = FileLockRemoveProblematic(lockDir, path, name, NULL, 0);
      free(path);
      return error;
   }
   memset(buffer, 0, size);
   done = FileLockReadAll(fd, buffer, FILELOCK_DATA_SIZE);
   error = errno;
   close(fd);
   if (done < 0) {
      Warning("FILE: %s read failure on '%s': %s\n", __FUNCTION__, path, Err_ErrnoToString(error));
      free(path);
      return error;
   }
   if (done != FILELOCK_DATA_SIZE) {
      Warning("FILE: %s read length issue on '%s': %zd and %zd\n", __FUNCTION__, path,
              (ssize_t)done, (ssize_t)FILELOCK_DATA_SIZE);
      free(path);
      return EIO;
   }
   buffer[FILELOCK_DATA_SIZE] = '\0';

   count = FileLockSplit(buffer, fields, FILELOCK_MAX_FIELDS);
   if (count == 6 && strpbrk(fields[1], "-()") == NULL && strchr(fields[5], '=') != NULL) {
      /* The older layout: the execution id was the pid alone. */
      char *rewritten = buffer + FILELOCK_DATA_SIZE + 1;

      Str_Snprintf(rewritten, size - FILELOCK_DATA_SIZE - 1, "%s %s-%s %s %s %s %s", fields[0],
                   fields[1], fields[4], fields[2], fields[3], fields[4], fields[5]);
      count = FileLockSplit(rewritten, fields, FILELOCK_MAX_FIELDS);
   }

   Bool problem = count < 5 || count > FILELOCK_MAX_FIELDS;
   unsigned number = 0;
   char extra;

   values->locationChecksum = NULL;
   if (!problem) {
      problem = sscanf(fields[2], "%u%c", &number, &extra) != 1 ||
                (strcmp(fields[3], "X") != 0 && strcmp(fields[3], "S") != 0);
   }
   for (unsigned i = 5; !problem && i < count; i++) {
      char *equals = strchr(fields[i], '=');

      if (equals == NULL || equals == fields[i] || equals[1] == '\0') {
         problem = TRUE;
      } else if (strncmp(fields[i], "lc=", 3) == 0) {
         values->locationChecksum = equals + 1;
      }
   }
   if (problem) {
      error = FileLockRemoveProblematic(lockDir, path, name, fields,
                                        count > FILELOCK_MAX_FIELDS ? FILELOCK_MAX_FIELDS : count);
      free(path);
      return error;
   }
   values->machineID = fields[0];
   values->executionID = fields[1];
   values->lamportNumber = number;
   values->lockType = strcmp(fields[3], "X") == 0 ? "X" : "S";
   values->memberName = (char *)name;
   free(path);
   return 0;
}

/* The marker named name in the list, added with age 0 when absent. */
static FileLockActiveMarker *
FileLockFindMarker(FileLockValues *myValues, const char *name)
{
   FileLockActiveMarker *marker;

   for (marker = myValues->markers; marker != NULL; marker = marker->next) {
      if (strcmp(marker->dirName, name) == 0) {
         return marker;
      }
   }
   marker = (FileLockActiveMarker *)Util_SafeCalloc(1, sizeof *marker);
   marker->dirName = Util_SafeStrdup(name);
   marker->next = myValues->markers;
   myValues->markers = marker;
   return marker;
}

/* Removes the M and E files and the D directory of a stale marker; whether the D is gone. */
static Bool
FileLockRemoveStaleEntry(const FileLockDir *lockDir, const char *dirName)
{
   char *member = Util_SafeStrdup(dirName);

   Log("FILE: %s discarding %s data from '%s'.\n", "FileLockScanner", dirName, lockDir->path);
   member[0] = 'M';
   FileLockRemoveLockingFile(lockDir, member);
   member[0] = 'E';
   FileLockRemoveLockingFile(lockDir, member);
   free(member);
   return unlinkat(lockDir->fd, dirName, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

/*
 * Ages the markers seen in this pass and drops those not seen or gone stale.
 * A stale marker that cannot be removed (another user's folder with something
 * in it) stays, as a holder would, until it goes or the wait runs out.
 */
static void
FileLockAgeMarkers(const FileLockDir *lockDir, FileLockValues *myValues)
{
   FileLockActiveMarker **link = &myValues->markers;

   while (*link != NULL) {
      FileLockActiveMarker *marker = *link;

      if (marker->seen && (marker->stuck || marker->ageMs <= FILELOCK_MARKER_STALE_MS)) {
         if (!marker->stuck) {
            marker->ageMs += FILELOCK_SCAN_PAUSE_MS;
         }
         marker->seen = FALSE;
         link = &marker->next;
         continue;
      }
      if (marker->seen && !FileLockRemoveStaleEntry(lockDir, marker->dirName)) {
         marker->stuck = TRUE;
         marker->seen = FALSE;
         link = &marker->next;
         continue;
      }
      *link = marker->next;
      free(marker->dirName);
      free(marker);
   }
}

static void
FileLockFreeMarkers(FileLockValues *myValues)
{
   while (myValues->markers != NULL) {
      FileLockActiveMarker *next = myValues->markers->next;

      free(myValues->markers->dirName);
      free(myValues->markers);
      myValues->markers = next;
   }
}

/* Why a record of this machine is to be discarded, or NULL. */
static char *
FileLockDiscardReason(FileLockValues *member, FileLockValues *myValues)
{
   if (!FileLockMachineIDMatch(myValues->machineID, member->machineID)) {
      return NULL;
   }
   if (!FileLockValidExecutionID(member->executionID)) {
      return Str_SafeAsprintf(NULL, "invalid executionID %s.", member->executionID);
   }
   if (strcmp(member->executionID, myValues->executionID) == 0 &&
       member->locationChecksum != NULL && myValues->locationChecksum != NULL &&
       strcmp(member->locationChecksum, myValues->locationChecksum) != 0) {
      return Util_SafeStrdup("lock file has been moved.");
   }
   return NULL;
}

/* One look at every member; 0, the callback's non-zero result, or an error. */
static int
FileLockScanMembers(const FileLockDir *lockDir, char **names, int count,
                    FileLockScanCallback callback, FileLockValues *myValues)
{
   char buffer[2 * FILELOCK_DATA_SIZE + 1];

   free(myValues->executionID);
   myValues->executionID = FileLockGetExecutionID();
   free(myValues->locationChecksum);
   myValues->locationChecksum = FileLockLocationChecksum(lockDir->path);

   for (int i = 0; i < count; i++) {
      FileLockValues member;
      FileLockValues *values = &member;
      char *reason;
      int error;

      if (names[i] == NULL || names[i][0] != 'M') {
         continue;
      }
      if (myValues->memberName != NULL && strcmp(names[i], myValues->memberName) == 0) {
         values = myValues;
      } else {
         memset(&member, 0, sizeof member);
         error = FileLockMemberValues(lockDir, names[i], buffer, sizeof buffer, &member);
         if (error == ENOENT) {
            continue;
         }
         if (error != 0) {
            return error;
         }
         reason = FileLockDiscardReason(&member, myValues);
         if (reason != NULL) {
            Log("FILE: %s discarding %s from %s': %s\n", "FileLockScanDirectory", names[i],
                lockDir->path, reason);
            free(reason);
            error = FileLockRemoveLockingFile(lockDir, names[i]);
            if (error != 0) {
               return error;
            }
            continue;
         }
      }
      error = callback(lockDir, names[i], values, myValues);
      if (error != 0) {
         return error;
      }
   }
   return 0;
}

static void
FileLockFreeNames(char **names, int count)
{
   for (int i = 0; i < count; i++) {
      free(names[i]);
   }
   free(names);
}

/* Whether the caller's wait limit has run out; a limit of 0 has at once. */
static Bool
FileLockWaitIsOver(const FileLockValues *myValues)
{
   return myValues->waitLimitMs != FILELOCK_INFINITE_WAIT &&
          FileLockNowMs() - myValues->waitStartMs >= myValues->waitLimitMs;
}

static int
FileLockScanner(const FileLockDir *lockDir, FileLockScanCallback callback, FileLockValues *myValues,
                Bool cleanUp)
{
   for (;;) {
      char **names = NULL;
      int count = FileLockListNames(lockDir->fd, &names);
      int error = 0;

      if (count < 0) {
         Log("FILE: %s: Could not read the directory '%s': %d\n", "FileLockScanDirectory",
             lockDir->path, errno);
         return FILELOCK_DIR_UNREADABLE;
      }
      for (int i = 0; i < count && error == 0; i++) {
         if (!FileLockValidName(names[i])) {
            Log("FILE: %s discarding %s from %s'; invalid file name.\n", "FileLockScanDirectory",
                names[i], lockDir->path);
            error = FileLockRemoveLockingFile(lockDir, names[i]);
            free(names[i]);
            names[i] = NULL;
         } else if (names[i][0] == 'D') {
            if (cleanUp) {
               FileLockFindMarker(myValues, names[i])->seen = TRUE;
            }
            free(names[i]);
            names[i] = NULL;
         }
      }
      if (error == 0 && myValues->markers == NULL) {
         error = FileLockScanMembers(lockDir, names, count, callback, myValues);
         FileLockFreeNames(names, count);
         return error;
      }
      FileLockFreeNames(names, count);
      if (error != 0) {
         return error;
      }
      /* Someone is still choosing a number: wait until they are done or gone stale. */
      FileLockAgeMarkers(lockDir, myValues);
      if (FileLockWaitIsOver(myValues)) {
         return EAGAIN;
      }
      Util_Usleep(FILELOCK_SCAN_PAUSE_MS * 1000);
   }
}

static int
FileLockNumberScan(const FileLockDir *, const char *, FileLockValues *memberValues,
                   FileLockValues *myValues)
{
   if (memberValues->lamportNumber > myValues->lamportNumber) {
      myValues->lamportNumber = memberValues->lamportNumber;
   }
   return 0;
}

static int
FileLockWaitForPossession(const FileLockDir *lockDir, const char *name,
                          FileLockValues *memberValues, FileLockValues *myValues)
{
   Bool ahead = memberValues->lamportNumber < myValues->lamportNumber ||
                (memberValues->lamportNumber == myValues->lamportNumber &&
                 strcmp(memberValues->memberName, myValues->memberName) < 0);
   Bool sameMachine;
   char *path;
   int error = EAGAIN;

   if (!ahead) {
      return 0;
   }
   if (strcmp(memberValues->lockType, "S") == 0 && strcmp(myValues->lockType, "S") == 0) {
      return 0;
   }
   sameMachine = FileLockMachineIDMatch(myValues->machineID, memberValues->machineID);
   path = FileLockPath(lockDir, name);

   while (myValues->waitLimitMs != FILELOCK_TRY_ONCE) {
      uint64_t elapsed = FileLockNowMs() - myValues->waitStartMs;
      uint32_t interval;
      struct stat info;

      if (myValues->waitLimitMs != FILELOCK_INFINITE_WAIT && elapsed >= myValues->waitLimitMs) {
         break;
      }
      interval = elapsed <= 2000 ? 100 : elapsed < 20000 ? (uint32_t)(elapsed / 10) : 2000;
      File_SleepRandom(interval / 2, interval);
      if (fstatat(lockDir->fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
         error = errno == ENOENT ? 0 : errno;
         break;
      }
      if (sameMachine && !FileLockValidExecutionID(memberValues->executionID)) {
         Warning("FILE: %s discarding file '%s'; invalid executionID.\n", __FUNCTION__, path);
         error = FileLockRemoveLockingFile(lockDir, name);
         break;
      }
   }
   if (error == EAGAIN && myValues->waitLimitMs != FILELOCK_TRY_ONCE) {
      if (sameMachine) {
         Log("FILE: %s timeout on '%s' due to a local process '%s'\n", __FUNCTION__, path,
             memberValues->executionID);
      } else {
         Log("FILE: %s timeout on '%s' due to another machine '%s'\n", __FUNCTION__, path,
             memberValues->machineID);
      }
   }
   free(path);
   return error;
}

/*
 * Whether the folder open at fd is the one this process has just made: its
 * own, and empty. Another user who can write beside it may have swapped a
 * folder of ours in between the mkdir and the open.
 */
static Bool
FileLockIsFolderJustMade(int fd)
{
   struct stat info;
   char **names = NULL;
   int count;

   if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
      return FALSE;
   }
   count = FileLockListNames(fd, &names);
   FileLockFreeNames(names, count < 0 ? 0 : count);
   return count == 0;
}

/*
 * The lock directory itself, opened into *fd without following a link:
 * made for everyone to enter (the mode set on the descriptor of what was
 * made, so the process's umask is never touched and no link swapped in is
 * followed), or replaced when something else has its name (a link too).
 * 0, a retry (-1), or an error.
 */
static int
FileLockEnsureDirectory(const char *lockDir, int *fd)
{
   struct stat info;
   int error;

   *fd = FileLockOpenDir(lockDir);
   if (*fd >= 0) {
      return 0;
   }
   error = errno;
   if (error == ENOTDIR && Posix_Lstat(lockDir, &info) == 0) {
      if (Posix_Unlink(lockDir) != 0) {
         error = errno;
         Warning("FILE: %s: an attempt to remove '%s' failed: %s\n", "FileLockCreateEntryDirectory",
                 lockDir, Err_ErrnoToString(error));
         return error;
      }
      Warning("FILE: %s: '%s' is not a directory. Removed.\n", "FileLockCreateEntryDirectory",
              lockDir);
      return -1;
   }
   if (error != ENOENT) {
      Warning("FILE: %s stat failure on '%s': %s\n", "FileLockCreateEntryDirectory", lockDir,
              Err_ErrnoToString(error));
      return error;
   }
   if (Posix_Mkdir(lockDir, 0777) != 0) {
      error = errno;
      if (error == EEXIST) {
         return -1;
      }
      Warning("FILE: %s creation failure on '%s': %s\n", "FileLockCreateEntryDirectory", lockDir,
              Err_ErrnoToString(error));
      return error;
   }
   *fd = FileLockOpenDir(lockDir);
   if (*fd < 0) {
      return -1; /* gone or swapped already: look again */
   }
   /* Waiters of every user make their entries here; the umask would keep them out. */
   if (FileLockIsFolderJustMade(*fd)) {
      (void)fchmod(*fd, 0777);
   }
   return 0;
}

/* Opens the lock folder into dir and makes D<n> there for a free n; its name and n on success. */
static int
FileLockCreateEntryDirectory(FileLockDir *dir, char **entryDir, uint32_t *number)
{
   uint64_t deadline = FileLockNowMs() + FILELOCK_ENTRY_PROGRESS_MS;

   for (;;) {
      int error;

      if (dir->fd >= 0) {
         close(dir->fd);
         dir->fd = -1;
      }
      error = FileLockEnsureDirectory(dir->path, &dir->fd);
      if (error > 0) {
         return error;
      }
      if (error == 0) {
         uint32_t n = (File_RandomNumber() >> 8) & 0xFFFF;
         char *dirName = FileLockEntryName('D', n);
         char *memberName = FileLockEntryName('M', n);
         struct stat info;

         if (mkdirat(dir->fd, dirName, 0777) == 0) {
            if (fstatat(dir->fd, memberName, &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
               free(memberName);
               *entryDir = dirName;
               *number = n;
               return 0;
            }
            /* That number is held by a member: give it back and draw again. */
            if (unlinkat(dir->fd, dirName, AT_REMOVEDIR) != 0) {
               char *dirPath = FileLockPath(dir, dirName);

               error = errno;
               Warning("FILE: %s unable to remove '%s': %s\n", "FileLockCreateEntryDirectory",
                       dirPath, Err_ErrnoToString(error));
               free(dirPath);
               free(dirName);
               free(memberName);
               return error;
            }
         } else if (errno != EEXIST && errno != ENOENT) {
            char *dirPath = FileLockPath(dir, dirName);

            error = errno;
            Warning("FILE: %s creation failure on '%s': %s\n", "FileLockCreateEntryDirectory",
                    dirPath, Err_ErrnoToString(error));
            free(dirPath);
            free(dirName);
            free(memberName);
            return error;
         }
         free(dirName);
         free(memberName);
      }
      if (FileLockNowMs() > deadline) {
         Warning("FILE: %s lack of progress on '%s'\n", "FileLockCreateEntryDirectory", dir->path);
         return EBUSY;
      }
   }
}

/* Writes the 512-byte record into the open E file and closes it. */
static int
FileLockWriteRecord(int fd, const char *entryPath, FileLockValues *myValues)
{
   char record[FILELOCK_DATA_SIZE];
   ssize_t done;
   int error = 0;

   memset(record, 0, sizeof record);
   Str_Snprintf(record, sizeof record, "%s %s %u %s %" PRIu64 " lc=%s", myValues->machineID,
                myValues->executionID, myValues->lamportNumber, myValues->lockType,
                FileLockProcessStartTime(), myValues->locationChecksum);
   done = FileLockWriteAll(fd, record, sizeof record);
   if (done < 0) {
      error = errno;
      Warning("FILE: %s write of '%s' failed: %s\n", "FileLockCreateMemberFile", entryPath,
              Err_ErrnoToString(error));
   } else if (done != (ssize_t)sizeof record) {
      error = EIO;
      Warning("FILE: %s write length issue on '%s': %zd and %zd\n", "FileLockCreateMemberFile",
              entryPath, done, (ssize_t)sizeof record);
   }
   if (close(fd) != 0 && error == 0) {
      error = errno;
      Warning("FILE: %s close of '%s' failed: %s\n", "FileLockCreateMemberFile", entryPath,
              Err_ErrnoToString(error));
   }
   return error;
}

/* E<n> written with the next number, renamed to M<n>, D<n> removed. */
static int
FileLockCreateMemberFile(const FileLockDir *dir, const char *entryDir, uint32_t n,
                         char **memberPath, FileLockValues *myValues)
{
   char *entryName = FileLockEntryName('E', n);
   char *entryPath = FileLockPath(dir, entryName);
   char *memberName = FileLockEntryName('M', n);
   char *member = FileLockPath(dir, memberName);
   int error;
   int fd = openat(dir->fd, entryName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);

   if (fd < 0) {
      error = errno;
      unlinkat(dir->fd, entryDir, AT_REMOVEDIR);
      Posix_Rmdir(dir->path);
      goto done;
   }

   myValues->lamportNumber = 0;
   error = FileLockScanner(dir, FileLockNumberScan, myValues, FALSE);
   if (error == 0 && myValues->lamportNumber == UINT32_MAX) {
      /* One more would wrap to 0 and put this entrant ahead of every holder. */
      error = EBUSY;
   }
   if (error != 0) {
      close(fd);
      unlinkat(dir->fd, entryName, 0);
      unlinkat(dir->fd, entryDir, AT_REMOVEDIR);
      Posix_Rmdir(dir->path);
      goto done;
   }
   myValues->lamportNumber++;

   error = FileLockWriteRecord(fd, entryPath, myValues);
   if (error == 0 && renameat(dir->fd, entryName, dir->fd, memberName) != 0) {
      error = errno;
      Warning("FILE: %s FileRename of '%s' to '%s' failed: %s\n", "FileLockCreateMemberFile",
              entryPath, member, Err_ErrnoToString(error));
   }
   if (error == 0 && unlinkat(dir->fd, entryDir, AT_REMOVEDIR) != 0) {
      error = errno;
   }
   if (error != 0) {
      unlinkat(dir->fd, entryName, 0);
      unlinkat(dir->fd, memberName, 0);
      /* Left behind, the marker would hold every other entrant for seconds. */
      unlinkat(dir->fd, entryDir, AT_REMOVEDIR);
      Posix_Rmdir(dir->path);
   }

done:
   if (error == 0) {
      myValues->memberName = memberName;
      *memberPath = member;
   } else {
      free(memberName);
      free(member);
   }
   free(entryName);
   free(entryPath);
   return error;
}

/* The last component of a member's path. */
static const char *
FileLockBaseName(const char *path)
{
   const char *slash = strrchr(path, '/');

   return slash == NULL ? path : slash + 1;
}

static FileLockHandle *
FileLockNewHandle(const char *path, char *lockFilePath)
{
   FileLockHandle *handle = (FileLockHandle *)Util_SafeCalloc(1, sizeof *handle);

   memcpy(handle->signature, FILELOCK_SIGNATURE, sizeof handle->signature);
   handle->kind = 1;
   handle->pathName = Util_SafeStrdup(path);
   handle->lockFilePath = lockFilePath;
   return handle;
}

static FileLockHandle *
FileLockIntrinsicPortable(const char *path, const char *lockDir, Bool readOnly, uint32_t waitMs,
                          int *error)
{
   FileLockValues myValues;
   FileLockDir dir = {lockDir, -1};
   FileLockHandle *handle = NULL;
   char *entryDir = NULL;
   char *memberPath = NULL;
   uint32_t n = 0;

   memset(&myValues, 0, sizeof myValues);
   myValues.machineID = (char *)FileLockGetMachineID();
   myValues.executionID = FileLockGetExecutionID();
   myValues.lockType = readOnly ? "S" : "X";
   myValues.locationChecksum = FileLockLocationChecksum(lockDir);
   myValues.waitStartMs = FileLockNowMs();
   myValues.waitLimitMs = waitMs;

   *error = FileLockCreateEntryDirectory(&dir, &entryDir, &n);
   if (*error != 0) {
      if ((*error == EROFS || *error == EACCES) && readOnly) {
         Warning("FILE: %s implicit %s lock succeeded on '%s'.\n", "FileLockIntrinsicPortable", "S",
                 path);
         *error = 0;
         handle = FileLockNewHandle(path, &fileLockImplicit);
      }
      goto done;
   }
   *error = FileLockCreateMemberFile(&dir, entryDir, n, &memberPath, &myValues);
   if (*error != 0) {
      goto done;
   }
   *error = FileLockScanner(&dir, FileLockWaitForPossession, &myValues, TRUE);
   if (*error != 0) {
      unlinkat(dir.fd, FileLockBaseName(memberPath), 0);
      Posix_Rmdir(lockDir);
      free(memberPath);
      if (*error == EAGAIN) {
         *error = 0; /* a time-out */
      }
      goto done;
   }
   handle = FileLockNewHandle(path, memberPath);

done:
   if (dir.fd >= 0) {
      close(dir.fd);
   }
   FileLockFreeMarkers(&myValues);
   free(myValues.executionID);
   free(myValues.locationChecksum);
   free(myValues.memberName);
   free(entryDir);
   return handle;
}

/* Reports a failure to the caller's error and messages. */
static void
FileLockReport(int error, int *errorOut, MsgList **messages)
{
   MsgList_Append(messages,
                  "@&!*@*@(msg.fileLock.posix)A file locking error (%d) has occurred: %s.", error,
                  Err_ErrnoToString(error));
   if (errorOut != NULL) {
      *errorOut = error;
   }
}

FileLockHandle *
FileLock_Lock(const char *path, Bool readOnly, uint32_t waitMs, int *error, MsgList **messages)
{
   char *target = path == NULL ? NULL : FileLockCanonicalTarget(path);
   FileLockHandle *handle;
   char *lockDir;
   int result = 0;

   if (target == NULL) {
      FileLockReport(EINVAL, error, messages);
      return NULL;
   }
   lockDir = Str_SafeAsprintf(NULL, "%s%s", target, FILELOCK_SUFFIX);
   handle = FileLockIntrinsicPortable(target, lockDir, readOnly, waitMs, &result);
   free(lockDir);
   free(target);
   if (handle == NULL) {
      FileLockReport(result == 0 ? EAGAIN : result, error, messages);
      return NULL;
   }
   if (error != NULL) {
      *error = 0;
   }
   return handle;
}

Bool
FileLock_Unlock(FileLockHandle *handle, int *error, MsgList **messages)
{
   int result = 0;

   VERIFY(handle != NULL && memcmp(handle->signature, FILELOCK_SIGNATURE, 4) == 0);
   if (handle->lockFilePath != &fileLockImplicit) {
      char *lockDir = Str_SafeAsprintf(NULL, "%s%s", handle->pathName, FILELOCK_SUFFIX);
      int fd = FileLockOpenDir(lockDir);

      result = fd >= 0 && unlinkat(fd, FileLockBaseName(handle->lockFilePath), 0) == 0 ? 0 : errno;
      if (fd >= 0) {
         close(fd);
      }
      /* Succeeds only for the last one out. */
      Posix_Rmdir(lockDir);
      free(lockDir);
      free(handle->lockFilePath);
   }
   free(handle->pathName);
   memset(handle->signature, 0, sizeof handle->signature);
   free(handle);
   if (result != 0) {
      FileLockReport(result, error, messages);
      return FALSE;
   }
   if (error != NULL) {
      *error = 0;
   }
   return TRUE;
}

Bool
FileLock_HasHolders(const char *path, int *error, MsgList **messages)
{
   char *target = FileLockCanonicalTarget(path);
   char *lockDir;
   char **names = NULL;
   int count;
   int fd;
   Bool holders = FALSE;

   if (target == NULL) {
      FileLockReport(EINVAL, error, messages);
      return FALSE;
   }
   lockDir = Str_SafeAsprintf(NULL, "%s%s", target, FILELOCK_SUFFIX);
   free(target);
   fd = FileLockOpenDir(lockDir);
   count = fd < 0 ? -1 : FileLockListNames(fd, &names);
   free(lockDir);
   if (count < 0) {
      int listError = errno;

      if (fd >= 0) {
         close(fd);
      }
      FileLockReport(listError == ENOENT ? 0 : listError, error,
                     listError == ENOENT ? NULL : messages);
      return FALSE;
   }
   for (int i = 0; i < count; i++) {
      holders = holders || names[i][0] == 'M';
   }
   FileLockFreeNames(names, count);
   close(fd);
   if (error != NULL) {
      *error = 0;
   }
   return holders;
}

char *
FileLockHandleGetPath(const FileLockHandle *handle)
{
   return Util_SafeStrdup(handle->pathName);
}
