/*
 * Directory listing of the file layer: a walk returns each name of a
 * directory once (a name table drops repeats that a changing directory can
 * produce), with names that are not UTF-8 replaced by three U+FFFD so that
 * callers only ever see library text.
 */
#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/public/codeset.h"
#include "lib/public/file.h"
#include "lib/public/hashTable.h"
#include "lib/public/log.h"
#include "lib/public/posix.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"

#define WALK_NAME_BUCKETS 2048
#define REPLACEMENT_NAME "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"

// State of one walk. The table keeps its own copy of each name returned so far, which
// File_ListDirectory later uses as its result.
struct WalkDirContextImpl {
   char *directory;
   DIR *stream;
   HashTable *names;
};

WalkDirContext
File_WalkDirectoryOpen(const char *path)
{
   DIR *stream = Posix_OpenDir(path);
   WalkDirContext context;

   if (stream == NULL) {
      return NULL;
   }
   context = (WalkDirContext)Util_SafeCalloc(1, sizeof *context);
   context->directory = Util_SafeStrdup(path);
   context->stream = stream;
   // Keys must be copied because readdir may reuse the entry's storage on the next call.
   context->names = HashTable_Alloc(WALK_NAME_BUCKETS, HASH_STRING_KEY | HASH_FLAG_COPYKEY, NULL);
   return context;
}

// Returns FALSE both at the end and on failure; errno is 0 only at the end. A returned name
// belongs to the caller.
Bool
File_WalkDirectoryNext(WalkDirContext context, char **name)
{
   for (;;) {
      struct dirent *entry;
      const char *text;

      // readdir leaves errno alone at the end of a directory, so an old value would look like a
      // failure.
      errno = 0;
      entry = readdir(context->stream);
      if (entry == NULL) {
         return FALSE;
      }
      text = entry->d_name;
      if (strcmp(text, ".") == 0 || strcmp(text, "..") == 0) {
         continue;
      }
      if (!CodeSet_IsValidUTF8String(text)) {
         char *escaped = Unicode_EscapeBuffer(text, -1, UNICODE_ENCODING_DEFAULT);

         Warning("%s: file '%s' in directory '%s' cannot be converted to UTF8\n", __FUNCTION__,
                 context->directory, escaped);
         free(escaped);
         // All such names turn into the same text, so a walk returns it once even if several files
         // have unconvertible names.
         text = REPLACEMENT_NAME;
      }
      if (!HashTable_Insert(context->names, text, NULL)) {
         continue;
      }
      if (name != NULL) {
         *name = Util_SafeStrdup(text);
      }
      return TRUE;
   }
}

// Accepts NULL and keeps errno, so a failed walk can be closed before its error is examined.
void
File_WalkDirectoryClose(WalkDirContext context)
{
   int saved = errno;

   if (context != NULL) {
      closedir(context->stream);
      HashTable_Free(context->names);
      free(context->directory);
      free(context);
   }
   errno = saved;
}

// Returns the number of distinct names, or -1 with errno set. The array and its strings belong to
// the caller; an empty directory gives 0 and a NULL array. Passing NULL for names only counts.
int
File_ListDirectory(const char *path, char ***names)
{
   WalkDirContext context = File_WalkDirectoryOpen(path);
   int count;
   int error;

   if (context == NULL) {
      return -1;
   }
   // The walk is run for its side effect of filling the table.
   while (File_WalkDirectoryNext(context, NULL)) {
   }
   error = errno;
   if (error != 0) {
      File_WalkDirectoryClose(context);
      errno = error;
      return -1;
   }
   count = (int)HashTable_GetNumElements(context->names);
   if (names != NULL) {
      const void **keys;
      size_t n;

      HashTable_GetKeys(context->names, &keys, &n);
      *names = NULL;
      if (n > 0) {
         *names = (char **)Util_SafeCalloc(n, sizeof **names);
         for (size_t i = 0; i < n; i++) {
            (*names)[i] = Util_SafeStrdup((const char *)keys[i]);
         }
      }
      // Only the key array is freed here; the strings were duplicated above because the table goes
      // away with the walk.
      free(keys);
   }
   File_WalkDirectoryClose(context);
   errno = 0;
   return count;
}
