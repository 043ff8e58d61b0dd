/*
 * The dictionary file services beside reading (dictionaryLoad.cpp), writing
 * (dictionaryWrite.cpp) and the line list (dictionaryLines.cpp): execute
 * permission for a file that is also a script, file names derived from a
 * dictionary's values, numbered copies of an open file, and the log of
 * every entry.
 */
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "lib/dict/dictionaryInt.h"
#include "lib/public/err.h"
#include "lib/public/fileCopyFd.h"
#include "lib/public/fileIO.h"
#include "lib/public/log.h"
#include "lib/public/posix.h"
#include "lib/public/str.h"
#include "lib/public/utilUser.h"

// Gives execute permission to those who can already read the file, leaving the other mode bits as
// they are. A failed stat or chmod is logged and answered with FALSE.
Bool
Dictionary_MakeExecutable(const char *path)
{
   struct stat info;

   if (Posix_Stat(path, &info) != 0) {
      Log("%s: cannot stat configuration file %s: %s\n", __FUNCTION__, path, Err_LastErrorString());
      return FALSE;
   }
   // Shifting right by two moves each read bit onto the execute bit of the same class: 0640 yields
   // 0110 and the new mode is 0750. The last mask drops the file type bits that stat also reports.
   if (Posix_Chmod(path, (info.st_mode | ((info.st_mode >> 2) & 0111)) & 07777) != 0) {
      Log("%s: cannot change mode of file %s: %s\n", __FUNCTION__, path, Err_LastErrorString());
      return FALSE;
   }
   return TRUE;
}

// Looks up "key", or "key.suffix" when a suffix is given, and derives a file name from that value
// and path. The caller frees the result. A missing or empty value gives NULL quietly, while a
// failed derivation also warns.
char *
Dictionary_DeriveFileName(Dictionary *dict, const char *path, const char *key, const char *suffix)
{
   // With a NULL default, a missing name is answered without adding an entry to the dictionary.
   char *value = suffix == NULL ? Dictionary_GetStringF(dict, NULL, "%s", key)
                                : Dictionary_GetStringF(dict, NULL, "%s.%s", key, suffix);
   char *result;

   if (value == NULL || value[0] == '\0') {
      free(value);
      return NULL;
   }
   result = Util_DeriveFileName(path, value, NULL);
   free(value);
   if (result == NULL || result[0] == '\0') {
      Warning("%s: couldn't get filename\n", __FUNCTION__);
      free(result);
      return NULL;
   }
   return result;
}

// Copies the open file to "name-copy-N" and puts the file position back. Failures only produce
// warnings, and errno is restored on each way out, so a caller can use this in the middle of its
// own error handling.
void
DictionarySaveFileCopy(FileIOHandle *file)
{
   /* Atomic only so that two owners' dictionaries never share a number. */
   static std::atomic<int> copyNumber{0};
   int number = copyNumber.fetch_add(1);
   int savedErrno = errno;
   const char *name = FileIO_Filename(file);
   int64_t position = FileIO_Seek(file, 0, FileIOSeekCurrent);

   if (position < 0) {
      Warning("%s: Unable to record the current position of file %s\n", __FUNCTION__, name);
      errno = savedErrno;
      return;
   }
   // If the rewind fails the copy is skipped, but control still reaches the restore below.
   if (FileIO_Seek(file, 0, FileIOSeekBegin) != 0) {
      Warning("%s: Unable to get to the begining position of file %s\n", __FUNCTION__, name);
   } else {
      char *copyName = Str_SafeAsprintf(NULL, "%s-%s-%d", name, "copy", number);

      /* A copy left by an earlier run under the same number is replaced. */
      if (!File_CopyFromFdToName(copyName, TRUE, file)) {
         Warning("%s: Unable to save a copy of %s\n", __FUNCTION__, name);
      }
      free(copyName);
   }
   if (FileIO_Seek(file, position, FileIOSeekBegin) != position) {
      Warning("%s: Unable to restore to original position for file %s\n", __FUNCTION__, name);
   }
   errno = savedErrno;
}

void
Dictionary_Log(Dictionary *dict)
{
   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      // Recorded defaults are values a caller supplied, not settings, so they are left out of the
      // log.
      if (e->fromDefault) {
         continue;
      }
      switch (e->type) {
         case DICT_ANY:
         case DICT_STRING:
            Log("DICT %25s = \"%s\"\n", e->name, e->value.text == NULL ? "" : e->value.text);
            break;
         case DICT_BOOL:
            Log("DICT %25s = \"%s\"\n", e->name, e->value.boolean ? "TRUE" : "FALSE");
            break;
         case DICT_LONG:
            Log("DICT %25s = \"%i\"\n", e->name, e->value.number);
            break;
         case DICT_TRISTATE:
            Log("DICT %25s = \"%i\"\n", e->name, e->value.tristate);
            break;
         case DICT_DOUBLE:
            Log("DICT %25s = \"%g\"\n", e->name, e->value.real);
            break;
         case DICT_INT64:
            Log("DICT %25s = \"%lld\"\n", e->name, (long long)e->value.number64);
            break;
         default:
            Log("DICT %25s = <unknown parameter type>\n", e->name);
            break;
      }
   }
}
