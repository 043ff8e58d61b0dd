/*
 * Expansion of a leading "~" and of "$NAME" variables in paths. The path is
 * cut into at most 100 chunks (the "~" chunk, "$NAME" chunks and the text
 * between them), each chunk is replaced by its value, and the values are
 * joined into a new string.
 */
#include "lib/public/util.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/public/log.h"
#include "lib/public/str.h"

namespace {

constexpr int kMaxChunks = 100;
const char kTag[] = "Util_ExpandString";

/* A piece of the path and, once expanded, its replacement (owned when allocated). */
struct Chunk {
   const char *start;
   size_t length;
   char *value; // NULL: the chunk stands as it is
};

char *gTildeDirectory;

int CutIntoChunks(const char *path, Chunk *chunks);
Bool ExpandTilde(Chunk *chunk);
Bool ExpandVariable(Chunk *chunk, const char *path);
char *HomeOfRealUser(void);
Bool ProcessIsSetId(void);
char *JoinChunks(const Chunk *chunks, int count, const char *path);
void FreeChunks(Chunk *chunks, int count);

} // namespace

char *
Util_ExpandString(const char *path)
{
   if (path[0] != '~' && strchr(path, '$') == NULL) {
      return strdup(path);
   }
   Chunk chunks[kMaxChunks];
   int count = CutIntoChunks(path, chunks);
   if (count < 0) {
      Log("%s: Filename \"%s\" has too many chunks.\n", kTag, path);
      return NULL;
   }
   Bool ok = TRUE;
   for (int i = 0; i < count && ok; i++) {
      if (chunks[i].start[0] == '~' && i == 0) {
         ok = ExpandTilde(&chunks[i]);
      } else if (chunks[i].start[0] == '$' && chunks[i].length > 1) {
         ok = ExpandVariable(&chunks[i], path);
      }
   }
   char *joined = ok ? JoinChunks(chunks, count, path) : NULL;
   FreeChunks(chunks, count);
   return joined;
}

void
Util_SetTildeDir(const char *directory)
{
   free(gTildeDirectory);
   gTildeDirectory = directory != NULL ? Util_SafeStrdup(directory) : NULL;
}

namespace {

/* The number of chunks, or -1 when there would be more than kMaxChunks. */
int
CutIntoChunks(const char *path, Chunk *chunks)
{
   int count = 0;
   const char *p = path;

   while (*p != '\0') {
      if (count == kMaxChunks) {
         return -1;
      }
      const char *end;
      if (p == path && *p == '~') {
         end = strchrnul(p, '/');
      } else if (*p == '$') {
         end = p + 1;
         while (isalnum(static_cast<unsigned char>(*end)) || *end == '_') {
            end++;
         }
      } else {
         end = strchrnul(p, '$');
      }
      chunks[count++] = Chunk{p, static_cast<size_t>(end - p), NULL};
      p = end;
   }
   return count;
}

/* Replaces "~" or "~user"; a chunk that cannot be expanded stays. FALSE only when out of memory. */
Bool
ExpandTilde(Chunk *chunk)
{
   if (gTildeDirectory != NULL) {
      chunk->value = strdup(gTildeDirectory);
      return chunk->value != NULL;
   }
   if (chunk->length > 1) {
      char *user = Util_SafeStrndup(chunk->start + 1, chunk->length - 1);
      struct passwd *entry = getpwnam(user);
      if (entry == NULL) {
         Log("Could not get passwd for user '%s'.\n", user);
      } else if (entry->pw_dir != NULL) {
         chunk->value = strdup(entry->pw_dir);
      }
      free(user);
      return entry == NULL || chunk->value != NULL;
   }
   const char *fixedHome = getenv("CFFIXED_USER_HOME");
   if (!ProcessIsSetId() && fixedHome != NULL) {
      chunk->value = strdup(fixedHome);
      return chunk->value != NULL;
   }
   chunk->value = HomeOfRealUser();
   return TRUE;
}

/* The real user's home: the password entry's, else $HOME; NULL (logged) when neither. */
char *
HomeOfRealUser(void)
{
   struct passwd *entry = getpwuid(getuid());

   if (entry == NULL) {
      Log("Could not get passwd for current user.\n");
      const char *home = getenv("HOME");
      if (home == NULL) {
         Log("Could not expand environment variable HOME.\n");
         return NULL;
      }
      return strdup(home);
   }
   if (entry->pw_dir == NULL || entry->pw_dir[0] == '\0') {
      Log("Could not get home directory for user.\n");
      return NULL;
   }
   return strdup(entry->pw_dir);
}

Bool
ProcessIsSetId(void)
{
   return getuid() != geteuid() || getgid() != getegid();
}

/* Replaces "$NAME" by the environment, the process id, the user name, or nothing. */
Bool
ExpandVariable(Chunk *chunk, const char *path)
{
   char *name = Util_SafeStrndup(chunk->start + 1, chunk->length - 1);
   const char *value = getenv(name);
   char number[32];

   if (value == NULL && strcasecmp(name, "PID") == 0) {
      Str_Sprintf(number, sizeof number, "%d", static_cast<int>(getpid()));
      value = number;
   } else if (value == NULL && strcasecmp(name, "USER") == 0) {
      struct passwd *entry = getpwuid(getuid());
      value = entry != NULL && entry->pw_name != NULL ? entry->pw_name : "unknown";
   } else if (value == NULL) {
      Log("Environment variable '%s' not defined in '%s'.\n", name, path);
      value = "";
   }
   free(name);
   chunk->value = strdup(value);
   if (chunk->value == NULL) {
      Log("%s: Cannot allocate memory to expand $ in \"%s\".\n", kTag, path);
      return FALSE;
   }
   return TRUE;
}

char *
JoinChunks(const Chunk *chunks, int count, const char *path)
{
   size_t total = 0;

   for (int i = 0; i < count; i++) {
      total += chunks[i].value != NULL ? strlen(chunks[i].value) : chunks[i].length;
   }
   char *joined = static_cast<char *>(malloc(total + 1));
   if (joined == NULL) {
      Log("%s: Cannot allocate memory for the expansion of \"%s\".\n", kTag, path);
      return NULL;
   }
   char *p = joined;
   for (int i = 0; i < count; i++) {
      const char *text = chunks[i].value != NULL ? chunks[i].value : chunks[i].start;
      size_t length = chunks[i].value != NULL ? strlen(chunks[i].value) : chunks[i].length;
      memcpy(p, text, length);
      p += length;
   }
   *p = '\0';
   return joined;
}

void
FreeChunks(Chunk *chunks, int count)
{
   for (int i = 0; i < count; i++) {
      free(chunks[i].value);
   }
}

} // namespace
