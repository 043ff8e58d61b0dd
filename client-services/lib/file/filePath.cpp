/*
 * Path strings of the file layer: splitting and joining, trimming,
 * extensions, search lists and the absolute canonical form of a path that
 * may not exist yet. Everything here works on the UTF-8 bytes of the path;
 * only the full-path, ancestor, link and search-list functions look at the
 * file system (through the POSIX wrappers).
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/public/err.h"
#include "lib/public/file.h"
#include "lib/public/log.h"
#include "lib/public/posix.h"
#include "lib/public/str.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"

/* A new copy of length bytes of text. */
static char *
FileCopyPrefix(const char *text, size_t length)
{
   return Util_SafeStrndup(text, length);
}

// Splits path at its last slash into new strings that the caller frees; an output passed as NULL
// is skipped. "/a/b" gives "/a" and "b", and a plain "b" gives "" and "b". "/b" also gives an
// empty folder, so callers that need the root have to turn "" back into "/" themselves.
void
File_GetPathName(const char *path, char **dir, char **base)
{
   const char *slash = strrchr(path, '/');

   if (slash == NULL) {
      if (dir != NULL) {
         *dir = Util_SafeStrdup("");
      }
      if (base != NULL) {
         *base = Util_SafeStrdup(path);
      }
      return;
   }
   if (dir != NULL) {
      size_t length = (size_t)(slash - path);

      // The whole run of slashes before the base is dropped, so "/a//b" yields the folder "/a" and
      // not "/a/".
      while (length > 0 && path[length - 1] == '/') {
         length--;
      }
      *dir = FileCopyPrefix(path, length);
   }
   if (base != NULL) {
      *base = Util_SafeStrdup(slash + 1);
   }
}

// Unlike File_GetPathName, this keeps the slash at the end of the folder: "/a/b" gives "/a/" and
// "b", so dir followed by base spells path again. The volume is an empty string whatever the path
// is.
void
File_SplitPathParts(const char *path, char **volume, char **dir, char **base)
{
   const char *slash = strrchr(path, '/');
   size_t dirLength = slash == NULL ? 0 : (size_t)(slash - path) + 1;

   if (volume != NULL) {
      *volume = Util_SafeStrdup("");
   }
   if (dir != NULL) {
      *dir = FileCopyPrefix(path, dirLength);
   }
   if (base != NULL) {
      *base = Util_SafeStrdup(path + dirLength);
   }
}

// Returns a new string and leaves path alone. The root "/" becomes "", which suits callers that
// put their own slash after the result.
char *
File_TrimSlashes(const char *path)
{
   size_t length = strlen(path);

   /* Only a path whose base part is empty, that is one ending in "/", loses anything. */
   while (length > 0 && path[length - 1] == '/') {
      length--;
   }
   return FileCopyPrefix(path, length);
}

// Joins with exactly one slash between the parts, whatever slashes they bring: "/a/" and "//b"
// give "/a/b". A dir of "/" is trimmed to "", so "/" and "b" give "/b".
char *
File_PathJoin(const char *dir, const char *name)
{
   char *trimmed;
   char *joined;

   while (*name == '/') {
      name++;
   }
   trimmed = File_TrimSlashes(dir);
   joined = Str_SafeAsprintf(NULL, "%s/%s", trimmed, name);
   free(trimmed);
   return joined;
}

Bool
File_IsFullPath(const char *path)
{
   return path != NULL && path[0] == '/';
}

char *
File_SqueezeSlashes(const char *path)
{
   char *result = Util_SafeStrdup(path);
   char *out = result;

   for (const char *in = path; *in != '\0'; in++) {
      // A slash is skipped only when the last byte written is a slash too, so "//a///b/" becomes
      // "/a/b/". The output never outgrows the input, so the copy made above is large enough.
      if (*in == '/' && out > result && out[-1] == '/') {
         continue;
      }
      *out++ = *in;
   }
   *out = '\0';
   return result;
}

// Cuts components off the end until stat succeeds, and returns path itself when it already exists.
// With only "/a" present, "/a/b/c" is tried, then "/a/b", then "/a". Stat follows links, so a link
// whose target is gone counts as absent. The caller frees the result.
char *
File_ExistingAncestor(const char *path)
{
   char *candidate = Util_SafeStrdup(path);
   struct stat info;

   for (;;) {
      char *slash;

      if (candidate[0] != '\0' && Posix_Stat(candidate, &info) == 0) {
         return candidate;
      }
      slash = strrchr(candidate, '/');
      // No further component can be cut off here, so the answer is the root for an absolute path
      // and "." for a relative one.
      if (slash == NULL || slash == candidate) {
         free(candidate);
         return Util_SafeStrdup(path[0] == '/' ? "/" : ".");
      }
      *slash = '\0';
   }
}

// Returns the working folder as a new UTF-8 string, or NULL on failure. The drive argument has no
// effect on the result; a non-empty one only causes a warning.
char *
File_Cwd(const char *drive)
{
   size_t size = 1024;
   char *buffer;
   char *result;

   if (drive != NULL && drive[0] != '\0') {
      Warning("FILE: %s: Drive letter %s on Linux?\n", __FUNCTION__, drive);
   }
   for (;;) {
      buffer = (char *)Util_SafeMalloc(size);
      if (getcwd(buffer, size) != NULL) {
         break;
      }
      free(buffer);
      if (errno != ERANGE) {
         Warning("FILE: %s: getcwd() failed: %s\n", __FUNCTION__, Err_ErrnoToString(errno));
         return NULL;
      }
      // ERANGE from getcwd means the buffer was too short, so the next round tries 1024 bytes
      // more; other errors end the search.
      size += 1024;
   }
   /* A folder name that is not text in the current encoding has no UTF-8 form. */
   if (!Unicode_IsBufferValid(buffer, -1, UNICODE_ENCODING_DEFAULT)) {
      free(buffer);
      errno = ERANGE;
      return NULL;
   }
   result = Unicode_AllocWithLength(buffer, -1, UNICODE_ENCODING_DEFAULT);
   free(buffer);
   return result;
}

// Makes path absolute, then resolves links and dot components as far as the file system allows. A
// NULL or empty path stands for the working folder. The caller frees the result, which is NULL
// only when the working folder can't be read.
char *
File_FullPath(const char *path)
{
   char *absolute;
   char *real;
   char *dir;
   char *ancestor;

   if (path == NULL || path[0] != '/') {
      char *cwd = File_Cwd(NULL);

      if (cwd == NULL) {
         return NULL;
      }
      if (path == NULL || path[0] == '\0') {
         absolute = cwd;
      } else {
         absolute = Str_SafeAsprintf(NULL, "%s/%s", cwd, path);
         free(cwd);
      }
   } else {
      absolute = Util_SafeStrdup(path);
   }

   real = Posix_RealPath(absolute);
   if (real != NULL) {
      free(absolute);
      return real;
   }

   /* Not there (yet): resolve what exists and keep the rest as written. */
   File_GetPathName(absolute, &dir, NULL);
   // The search starts at the parent because the full path has just failed to resolve. If "/l"
   // links to "/data" and "/l/x/y" is missing, the ancestor is "/l", it resolves to "/data", and
   // joining the rest "/x/y" gives "/data/x/y".
   ancestor = File_ExistingAncestor(dir[0] == '\0' ? "/" : dir);
   free(dir);
   real = Posix_RealPath(ancestor);
   if (real != NULL && strncmp(absolute, ancestor, strlen(ancestor)) == 0) {
      char *joined = File_PathJoin(real, absolute + strlen(ancestor));

      free(real);
      free(ancestor);
      free(absolute);
      return joined;
   }
   free(real);
   free(ancestor);
   // The ancestor couldn't be resolved either, so the path stays as written apart from repeated
   // slashes.
   real = File_SqueezeSlashes(absolute);
   free(absolute);
   return real;
}

// Replaces *path, which must be a heap string, with its parent and frees the old one. TRUE means
// *path was already "/" and is unchanged, which lets a loop climb until it gets TRUE.
Bool
File_StepToParent(char **path)
{
   char *dir;
   char *parent;
   size_t length = strlen(*path);

   if (strcmp(*path, "/") == 0) {
      return TRUE;
   }
   File_GetPathName(*path, &dir, NULL);
   // With a slash at the end, the first split only removes that slash: "/a/b/" gives "/a/b". A
   // second split is needed to reach the real parent "/a".
   if (length > 0 && (*path)[length - 1] == '/' && dir[0] != '\0') {
      File_GetPathName(dir, &parent, NULL);
      free(dir);
      dir = parent;
   }
   if (dir[0] == '\0') {
      free(dir);
      dir = Util_SafeStrdup("/");
   }
   free(*path);
   *path = dir;
   return FALSE;
}

void
File_StepToParentVoid(char **path)
{
   File_StepToParent(path);
}

// Tries the pairs in order and uses the first whose old prefix fits, not the longest, so more
// specific prefixes belong earlier in the arrays. Returns a new string, or NULL when no pair fits.
char *
File_SubstitutePrefix(const char *path, const char *const *oldPrefixes,
                      const char *const *newPrefixes, unsigned count)
{
   for (unsigned i = 0; i < count; i++) {
      char *oldPrefix = File_TrimSlashes(oldPrefixes[i]);
      char *newPrefix = File_TrimSlashes(newPrefixes[i]);
      size_t length = strlen(oldPrefix);
      char *result = NULL;

      // The byte after the prefix must be a slash or the end, so "/a" matches "/a/x" and "/a" but
      // not "/ab". Slashes at the end of a prefix were trimmed first, as "/a/" would otherwise
      // fail this test.
      if (strncmp(path, oldPrefix, length) == 0 && (path[length] == '/' || path[length] == '\0')) {
         result = Str_SafeAsprintf(NULL, "%s%s", newPrefix, path + length);
      }
      free(oldPrefix);
      free(newPrefix);
      if (result != NULL) {
         return result;
      }
   }
   return NULL;
}

// Moves item to the front of a ";" separated list, or adds it there. The first equal element is
// taken out: item "b" and list "a;b;c" give "b;a;c". Comparison is by bytes, so "/a" and "/a/" are
// different elements. The caller frees the result.
char *
File_SearchListPrepend(const char *list, const char *item)
{
   size_t itemLength = strlen(item);
   const char *element = list;
   char *rest = NULL;

   for (;;) {
      const char *end = strchr(element, ';');
      size_t length = end == NULL ? strlen(element) : (size_t)(end - element);

      // Both lengths have to agree, or "/a" would match the start of the element "/a/b".
      if (length == itemLength && strncmp(element, item, length) == 0) {
         size_t before = (size_t)(element - list);

         if (end != NULL) {
            /* Drop the element with the ";" after it. */
            rest = Str_SafeAsprintf(NULL, "%.*s%s", (int)before, list, end + 1);
         } else {
            /* The last element: the list ends before its ";". */
            rest = FileCopyPrefix(list, before > 0 ? before - 1 : 0);
         }
         break;
      }
      if (end == NULL) {
         break;
      }
      element = end + 1;
   }
   char *result = Str_SafeAsprintf(NULL, "%s;%s", item, rest != NULL ? rest : list);
   free(rest);
   return result;
}

/* The extension's dot in the last component of path, or NULL. */
static const char *
FileExtensionDot(const char *path)
{
   const char *slash = strrchr(path, '/');
   const char *dot = strrchr(slash == NULL ? path : slash + 1, '.');

   return dot;
}

// Replaces the extension if it is among the count strings passed after count, or whatever it is
// when count is 0. Otherwise newExtension is appended: "x.txt" with ".bak" and the list ".log"
// gives "x.txt.bak". The extensions, newExtension included, carry their own dot.
char *
File_SwapExtension(const char *path, const char *newExtension, unsigned count, ...)
{
   const char *dot = FileExtensionDot(path);
   Bool replace = dot != NULL && count == 0;
   va_list arguments;

   if (dot != NULL && count > 0) {
      va_start(arguments, count);
      for (unsigned i = 0; i < count && !replace; i++) {
         replace = strcmp(dot, va_arg(arguments, const char *)) == 0;
      }
      va_end(arguments);
   }
   if (replace) {
      return Str_SafeAsprintf(NULL, "%.*s%s", (int)(dot - path), path, newExtension);
   }
   return Str_SafeAsprintf(NULL, "%s%s", path, newExtension);
}

char *
File_DropExtension(const char *path)
{
   const char *dot = FileExtensionDot(path);

   return dot == NULL ? Util_SafeStrdup(path) : FileCopyPrefix(path, (size_t)(dot - path));
}

// With useRealpath the path is resolved completely. Otherwise just one link is read and its target
// returned as stored, which may be relative; an existing path that is no link comes back as a
// copy. NULL means that nothing could be resolved or found.
char *
File_ResolveLinkOrSelf(const char *path, Bool useRealpath)
{
   char *target;

   if (path == NULL) {
      return NULL;
   }
   if (useRealpath) {
      return Posix_RealPath(path);
   }
   target = Posix_ReadLink(path);
   if (target != NULL) {
      return target;
   }
   return Posix_Access(path, F_OK) == 0 ? Util_SafeStrdup(path) : NULL;
}

/* TRUE when candidate exists; it is handed to *found (or freed). */
static Bool
FileCandidateExists(char *candidate, char **found)
{
   struct stat info;

   if (Posix_Stat(candidate, &info) == 0) {
      *found = candidate;
      return TRUE;
   }
   free(candidate);
   return FALSE;
}

// Tries an absolute file as it is and a relative one under baseDir, then the elements of
// searchList in order, stopping at the first that exists. On success *fullPath gets a string the
// caller frees; when nothing is found it is left untouched.
Bool
File_LocateInSearchList(const char *file, const char *searchList, const char *baseDir,
                        char **fullPath)
{
   char *found = NULL;
   char *candidate =
      file[0] == '/' ? Util_SafeStrdup(file) : Str_SafeAsprintf(NULL, "%s/%s", baseDir, file);
   Bool exists = FileCandidateExists(candidate, &found);

   // Only a bare name is searched for. An absolute file or one with a folder part, such as
   // "sub/x", has had its single try above.
   if (!exists && file[0] != '/' && strchr(file, '/') == NULL && searchList != NULL) {
      const char *element = searchList;

      while (!exists) {
         const char *end = strchr(element, ';');
         int length = (int)(end == NULL ? strlen(element) : (size_t)(end - element));

         // An absolute element is used alone, while "." and relative elements are taken from
         // baseDir and not from the working folder. With baseDir "/b", the element "lib" and the
         // file "x" give "/b/lib/x".
         if (element[0] == '/') {
            candidate = Str_SafeAsprintf(NULL, "%.*s/%s", length, element, file);
         } else if (length == 1 && element[0] == '.') {
            candidate = Str_SafeAsprintf(NULL, "%s/%s", baseDir, file);
         } else {
            candidate = Str_SafeAsprintf(NULL, "%s/%.*s/%s", baseDir, length, element, file);
         }
         exists = FileCandidateExists(candidate, &found);
         if (end == NULL) {
            break;
         }
         element = end + 1;
      }
   }
   if (!exists) {
      return FALSE;
   }
   if (fullPath == NULL) {
      free(found);
      return TRUE;
   }
   *fullPath = File_FullPath(found);
   free(found);
   return *fullPath != NULL;
}

char *
File_ExpandWritableDir(const char *path)
{
   char *expanded;
   size_t length;

   if (path == NULL) {
      return NULL;
   }
   expanded = Util_ExpandString(path);
   // A failed expansion and a folder that can't be written to look the same to the caller; free
   // accepts the NULL of the first case.
   if (expanded == NULL || !File_IsWritableDir(expanded)) {
      free(expanded);
      return NULL;
   }
   length = strlen(expanded);
   if (length > 0 && expanded[length - 1] == '/') {
      expanded[length - 1] = '\0';
   }
   return expanded;
}

Bool
File_AnyComponentIsLink(const char *path)
{
   char *dir;
   char *base;
   Bool result;

   if (File_IsSymLink(path)) {
      return TRUE;
   }
   File_GetPathName(path, &dir, &base);
   // Recursion climbs one folder at a time: for "/a/b/c" it tests that path, then "/a/b", then
   // "/a", and stops when the folder part is empty. The first link found ends the climb.
   result = dir[0] != '\0' && base[0] != '\0' && File_AnyComponentIsLink(dir);
   free(dir);
   free(base);
   return result;
}

Bool
File_UnderPath(const char *a, const char *b)
{
   char *fullA = File_FullPath(a);
   char *fullB = File_FullPath(b);
   Bool result = fullA != NULL && fullB != NULL && strncmp(fullB, fullA, strlen(fullA)) == 0;

   free(fullA);
   free(fullB);
   return result;
}
