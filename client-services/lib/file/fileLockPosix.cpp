/*
 * Host facts of the portable file locks: the machine id and execution id
 * written into member records, their comparison when a record is met, the
 * location checksum that notices a moved lock directory, and the
 * normalised path a lock is taken on. Start times come from a clock that
 * setting the wall clock does not move, so a live holder never looks like
 * a later process with its pid.
 */
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/file/fileLockInt.h"
#include "lib/public/base64.h"
#include "lib/public/file.h"
#include "lib/public/hostinfo.h"
#include "lib/public/hostinfoSystem.h"
#include "lib/public/log.h"
#include "lib/public/str.h"
#include "lib/public/util.h"

#define FILELOCK_UUID_PREFIX "uuid="
#define FILELOCK_OLD_ID_BYTES 12

static std::atomic<char *> fileLockOldMachineID{NULL};

uint64_t
FileLockNowMs(void)
{
   return Hostinfo_SystemTimerNS() / 1000000;
}

const char *
FileLockGetOldMachineID(void)
{
   char *id = fileLockOldMachineID.load();

   if (id == NULL) {
      uint32_t hostHash;
      uint64_t hardwareId;
      uint8_t bytes[FILELOCK_OLD_ID_BYTES];
      char *encoded;

      Hostinfo_MachineID(&hostHash, &hardwareId);
      for (int i = 0; i < 4; i++) {
         bytes[i] = (uint8_t)(hostHash >> (8 * i));
      }
      for (int i = 0; i < 8; i++) {
         bytes[4 + i] = (uint8_t)(hardwareId >> (8 * i));
      }
      if (!Base64_EasyEncode(bytes, sizeof bytes, &encoded)) {
         Panic("Unrecoverable memory allocation failure, %zu bytes attempted\n",
               Base64_EncodedLength(bytes, sizeof bytes));
      }
      /* A "/" would make the id look like a path in a record. */
      for (char *p = encoded; *p != '\0'; p++) {
         if (*p == '/') {
            *p = '-';
         }
      }
      /* Another thread may have published first: keep its copy. */
      if (fileLockOldMachineID.compare_exchange_strong(id, encoded)) {
         id = encoded;
      } else {
         free(encoded);
      }
   }
   return id;
}

const char *
FileLockGetMachineID(void)
{
   return FileLockGetOldMachineID();
}

uint64_t
FileLockProcessStartTime(void)
{
   uint64_t start = 0;

   /* Unreadable: 0, which readers take as "any start time" for this pid. */
   if (!Hostinfo_GetProcessStartTime(getpid(), &start)) {
      return 0;
   }
   return start;
}

char *
FileLockGetExecutionID(void)
{
   return Str_SafeAsprintf(NULL, "%d-%" PRIu64, (int)getpid(), FileLockProcessStartTime());
}

/* The 12 bytes of an older-form id; FALSE when it does not decode to exactly 12. */
static Bool
FileLockDecodeOldID(const char *id, uint8_t *bytes)
{
   char *text = Util_SafeStrdup(id);
   size_t length = 0;
   Bool ok;

   for (char *p = text; *p != '\0'; p++) {
      if (*p == '-') {
         *p = '/';
      }
   }
   ok =
      Base64_Decode(text, bytes, FILELOCK_OLD_ID_BYTES, &length) && length == FILELOCK_OLD_ID_BYTES;
   free(text);
   return ok;
}

/* A host-UUID id against an older one: the hardware parts decide. */
static Bool
OldMachineIDMatch(const char *its)
{
   uint8_t mine[FILELOCK_OLD_ID_BYTES];
   uint8_t theirs[FILELOCK_OLD_ID_BYTES];

   if (!FileLockDecodeOldID(FileLockGetOldMachineID(), mine)) {
      Warning("%s: unexpected decode problem #1 (%s)\n", __FUNCTION__, FileLockGetOldMachineID());
      return FALSE;
   }
   if (!FileLockDecodeOldID(its, theirs)) {
      Warning("%s: unexpected decode problem #2 (%s)\n", __FUNCTION__, its);
      return FALSE;
   }
   return memcmp(mine + 4, theirs + 4, 8) == 0;
}

Bool
FileLockMachineIDMatch(const char *mine, const char *its)
{
   size_t prefix = strlen(FILELOCK_UUID_PREFIX);
   Bool mineUuid = strncmp(mine, FILELOCK_UUID_PREFIX, prefix) == 0;
   Bool itsUuid = strncmp(its, FILELOCK_UUID_PREFIX, prefix) == 0;

   if (mineUuid && itsUuid) {
      return strcmp(mine + prefix, its + prefix) == 0;
   }
   if (mineUuid) {
      return OldMachineIDMatch(its);
   }
   if (itsUuid) {
      return FALSE;
   }
   return strcmp(mine, its) == 0;
}

Bool
FileLockValidExecutionID(const char *executionID)
{
   int pid;
   unsigned long long start = 0;
   uint64_t actual;

   if (sscanf(executionID, "%d-%llu", &pid, &start) != 2) {
      start = 0;
      if (sscanf(executionID, "%d", &pid) != 1) {
         pid = -1;
      }
   }
   if (pid < 0) {
      Warning("FILE: %s parse error on '%s'. Assuming valid.\n", __FUNCTION__, executionID);
      return TRUE;
   }
   if (Hostinfo_QueryProcessExistence((pid_t)pid) == 0) {
      return FALSE;
   }
   if (!Hostinfo_GetProcessStartTime((pid_t)pid, &actual)) {
      return FALSE;
   }
   return start == 0 || actual == 0 || actual == start;
}

char *
FileLockLocationChecksum(const char *lockDir)
{
   uint32_t hash = 5381;

   for (const char *p = lockDir; *p != '\0'; p++) {
      hash = hash * 33 + (uint32_t)(int32_t)(signed char)*p;
   }
   return Str_SafeAsprintf(NULL, "%u", hash);
}

char *
FileLockCanonicalTarget(const char *path)
{
   char *dir;
   char *base;
   char *result = NULL;

   File_GetPathName(path, &dir, &base);
   if (dir[0] == '\0') {
      result = Str_SafeAsprintf(NULL, "%s/%s", path[0] == '/' ? "" : ".", base);
   } else {
      char *full = File_FullPath(dir);

      if (full != NULL) {
         result = Str_SafeAsprintf(NULL, "%s/%s", strcmp(full, "/") == 0 ? "" : full, base);
         free(full);
      }
   }
   free(dir);
   free(base);
   return result;
}
