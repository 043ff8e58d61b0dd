/*
 * The POSIX wrappers (public header lib/public/posix.h). Each wrapper
 * converts its UTF-8 text arguments to the current encoding (UTF-8 here, so
 * the conversion is a validation), calls the system, converts text results
 * back and leaves errno as the call left it. The shared rule lives in
 * WithTexts; the members below only name their call.
 */
#include "lib/public/posix.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "lib/misc/posixInt.h"
#include "lib/public/csVerify.h"
#include "lib/public/hashTable.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"
#include "platform/host/FileSystemStatistics.h"

/* ---------------------------------------------------------------------------
 * Conversions.
 */

/* Frees memory without disturbing errno. */
static void
FreeKeepErrno(void *memory)
{
   int saved = errno;

   free(memory);
   errno = saved;
}

/*
 * A new copy of text in the current encoding into *out (NULL stays NULL).
 * FALSE when it cannot be converted; the current encoding being UTF-8, that
 * means text is not UTF-8.
 */
static Bool
PosixConvertToCurrent(const char *text, char **out)
{
   *out = NULL;
   if (text == NULL) {
      return TRUE;
   }
   if (Unicode_ResolveEncoding(UNICODE_ENCODING_DEFAULT) == UNICODE_ENCODING_UTF8 &&
       !Unicode_IsStringValidUTF8(text)) {
      return FALSE;
   }
   *out = (char *)Unicode_ConvertToEncoding(text, UNICODE_ENCODING_DEFAULT);
   return *out != NULL;
}

/*
 * A new UTF-8 copy of a text in the current encoding into *out (NULL for
 * NULL); FALSE when the text is not valid in that encoding. Texts from the
 * system (names, links, environment values, account fields) are whatever
 * bytes someone stored, so a failed conversion is the caller's failure, not
 * the process's end.
 */
static Bool
PosixConvertFromCurrent(const char *text, char **out)
{
   *out = NULL;
   if (text == NULL) {
      return TRUE;
   }
   if (!Unicode_IsBufferValid(text, -1, UNICODE_ENCODING_DEFAULT)) {
      return FALSE;
   }
   *out = Unicode_AllocWithLength(text, -1, UNICODE_ENCODING_DEFAULT);
   return TRUE;
}

/* The converted result of a call, or NULL with errno ERANGE when it has no UTF-8 form. */
static char *
PosixResultFromCurrent(const char *text)
{
   char *result;

   if (!PosixConvertFromCurrent(text, &result)) {
      errno = ERANGE;
      return NULL;
   }
   return result;
}

/*
 * The common rule: convert every text, or fail with ERANGE without calling;
 * call with the converted texts; free them keeping the call's errno.
 */
template <size_t N, typename Result, typename Call>
static Result
WithTexts(const char *const (&texts)[N], Result failure, Call call)
{
   int saved = errno;
   char *converted[N] = {};

   for (size_t i = 0; i < N; i++) {
      if (!PosixConvertToCurrent(texts[i], &converted[i])) {
         for (size_t j = 0; j < i; j++) {
            free(converted[j]);
         }
         errno = ERANGE;
         return failure;
      }
   }
   errno = saved;
   Result result = call(converted);
   for (size_t i = 0; i < N; i++) {
      FreeKeepErrno(converted[i]);
   }
   return result;
}

template <typename Result, typename Call>
static Result
WithText(const char *text, Result failure, Call call)
{
   const char *const texts[1] = {text};

   return WithTexts(texts, failure, [&](char *const(&c)[1]) { return call(c[0]); });
}

template <typename Result, typename Call>
static Result
WithTwoTexts(const char *first, const char *second, Result failure, Call call)
{
   const char *const texts[2] = {first, second};

   return WithTexts(texts, failure, [&](char *const(&c)[2]) { return call(c[0], c[1]); });
}

/* ---------------------------------------------------------------------------
 * Files and processes.
 */

int
Posix_Open(const char *path, int flags, ...)
{
   mode_t mode = 0;

   if ((flags & O_CREAT) != 0) {
      va_list arguments;

      va_start(arguments, flags);
      mode = (mode_t)va_arg(arguments, int);
      va_end(arguments);
   }
   return WithText(path, -1, [&](char *p) { return open(p, flags, mode); });
}

int
Posix_Creat(const char *path, mode_t mode)
{
   return Posix_Open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

FILE *
Posix_Fopen(const char *path, const char *mode)
{
   return WithText(path, (FILE *)NULL, [&](char *p) { return fopen(p, mode); });
}

FILE *
Posix_Freopen(const char *path, const char *mode, FILE *stream)
{
   return WithText(path, (FILE *)NULL, [&](char *p) { return freopen(p, mode, stream); });
}

FILE *
Posix_Popen(const char *command, const char *mode)
{
   return WithText(command, (FILE *)NULL, [&](char *c) { return popen(c, mode); });
}

int
Posix_System(const char *command)
{
   return WithText(command, -1, [](char *c) { return system(c); });
}

int
Posix_Stat(const char *path, struct stat *record)
{
   return WithText(path, -1, [&](char *p) { return stat(p, record); });
}

int
Posix_Lstat(const char *path, struct stat *record)
{
   return WithText(path, -1, [&](char *p) { return lstat(p, record); });
}

int
Posix_Statfs(const char *path, struct statfs *record)
{
   return WithText(path, -1, [&](char *p) { return statfs(p, record); });
}

int
Posix_Access(const char *path, int mode)
{
   return WithText(path, -1, [&](char *p) { return access(p, mode); });
}

int
Posix_Chmod(const char *path, mode_t mode)
{
   return WithText(path, -1, [&](char *p) { return chmod(p, mode); });
}

int
Posix_Chown(const char *path, uid_t uid, gid_t gid)
{
   return WithText(path, -1, [&](char *p) { return chown(p, uid, gid); });
}

int
Posix_Lchown(const char *path, uid_t uid, gid_t gid)
{
   return WithText(path, -1, [&](char *p) { return lchown(p, uid, gid); });
}

int
Posix_Utime(const char *path, const struct utimbuf *times)
{
   return WithText(path, -1, [&](char *p) { return utime(p, times); });
}

int
Posix_Utimes(const char *path, const struct timeval *times)
{
   return WithText(path, -1, [&](char *p) { return utimes(p, times); });
}

int
Posix_Truncate(const char *path, off_t length)
{
   return WithText(path, -1, [&](char *p) { return truncate(p, length); });
}

long
Posix_Pathconf(const char *path, int name)
{
   return WithText(path, -1L, [&](char *p) { return pathconf(p, name); });
}

int
Posix_Mkdir(const char *path, mode_t mode)
{
   return WithText(path, -1, [&](char *p) { return mkdir(p, mode); });
}

int
Posix_Rmdir(const char *path)
{
   return WithText(path, -1, [](char *p) { return rmdir(p); });
}

int
Posix_Chdir(const char *path)
{
   return WithText(path, -1, [](char *p) { return chdir(p); });
}

int
Posix_Unlink(const char *path)
{
   return WithText(path, -1, [](char *p) { return unlink(p); });
}

int
Posix_Mknod(const char *path, mode_t mode, dev_t device)
{
   return WithText(path, -1, [&](char *p) { return mknod(p, mode, device); });
}

int
Posix_Mkfifo(const char *path, mode_t mode)
{
   return WithText(path, -1, [&](char *p) { return mkfifo(p, mode); });
}

int
Posix_Rename(const char *oldPath, const char *newPath)
{
   return WithTwoTexts(oldPath, newPath, -1, [](char *o, char *n) { return rename(o, n); });
}

int
Posix_Link(const char *oldPath, const char *newPath)
{
   return WithTwoTexts(oldPath, newPath, -1, [](char *o, char *n) { return link(o, n); });
}

int
Posix_Symlink(const char *target, const char *name)
{
   return WithTwoTexts(target, name, -1, [](char *t, char *n) { return symlink(t, n); });
}

DIR *
Posix_OpenDir(const char *path)
{
   return WithText(path, (DIR *)NULL, [](char *p) { return opendir(p); });
}

int
Posix_Unsupported(const char *path)
{
   (void)path;
   errno = ENOSYS;
   return -1;
}

char *
Posix_RealPath(const char *path)
{
   return WithText(path, (char *)NULL, [](char *p) -> char * {
      char resolved[PATH_MAX];
      char *result;

      if (realpath(p, resolved) == NULL) {
         return NULL;
      }
      result = PosixResultFromCurrent(resolved);
      return result;
   });
}

#define READLINK_FIRST_SIZE 2048
#define READLINK_GROWTH 1024

char *
Posix_ReadLink(const char *path)
{
   return WithText(path, (char *)NULL, [](char *p) -> char * {
      size_t size = READLINK_FIRST_SIZE;

      for (;;) {
         char *buffer = (char *)Util_SafeMalloc(size);
         ssize_t n = readlink(p, buffer, size);

         if (n < 0) {
            FreeKeepErrno(buffer);
            return NULL;
         }
         if ((size_t)n < size) {
            char *result;

            buffer[n] = '\0';
            result = PosixResultFromCurrent(buffer);
            FreeKeepErrno(buffer);
            return result;
         }
         free(buffer);
         size += READLINK_GROWTH;
      }
   });
}

/* ---------------------------------------------------------------------------
 * exec.
 */

void
PosixFreeList(char **list)
{
   if (list != NULL) {
      for (char **p = list; *p != NULL; p++) {
         free(*p);
      }
      free(list);
   }
}

/* The NULL-terminated variadic argument list, converted; NULL with errno set on failure. */
static char **
ConvertArgumentList(const char *arg0, va_list arguments)
{
   va_list count;
   size_t n = arg0 == NULL ? 0 : 1;
   char **list;

   va_copy(count, arguments);
   if (arg0 != NULL) {
      while (va_arg(count, const char *) != NULL) {
         n++;
      }
   }
   va_end(count);
   list = (char **)calloc(n + 1, sizeof *list);
   if (list == NULL) {
      errno = ENOMEM;
      return NULL;
   }
   for (size_t i = 0; i < n; i++) {
      const char *text = i == 0 ? arg0 : va_arg(arguments, const char *);

      if (!PosixConvertToCurrent(text, &list[i])) {
         PosixFreeList(list);
         errno = ERANGE;
         return NULL;
      }
   }
   return list;
}

static int
ExeclCommon(const char *path, Bool searchPath, const char *arg0, va_list arguments)
{
   int saved = errno;
   char **list = ConvertArgumentList(arg0, arguments);

   if (list == NULL) {
      return -1;
   }
   errno = saved;
   int result =
      WithText(path, -1, [&](char *p) { return searchPath ? execvp(p, list) : execv(p, list); });
   saved = errno;
   PosixFreeList(list);
   errno = saved;
   return result;
}

int
Posix_Execl(const char *path, const char *arg0, ...)
{
   va_list arguments;
   int result;

   va_start(arguments, arg0);
   result = ExeclCommon(path, FALSE, arg0, arguments);
   va_end(arguments);
   return result;
}

int
Posix_Execlp(const char *file, const char *arg0, ...)
{
   va_list arguments;
   int result;

   va_start(arguments, arg0);
   result = ExeclCommon(file, TRUE, arg0, arguments);
   va_end(arguments);
   return result;
}

/* A converted copy of a NULL-terminated array; FALSE (errno ERANGE) when an entry fails. */
static Bool
ConvertArray(char *const list[], char ***out)
{
   *out = NULL;
   if (list == NULL) {
      return TRUE;
   }
   for (char *const *p = list; *p != NULL; p++) {
      if (!Unicode_IsStringValidUTF8(*p)) {
         return FALSE;
      }
   }
   *out = Unicode_ConvertListToEncoding((char **)list, -1, UNICODE_ENCODING_DEFAULT);
   return *out != NULL;
}

static int
ExecvCommon(const char *path, char *const argv[], char *const envp[], int kind)
{
   int saved = errno;
   char **args;
   char **env = NULL;

   if (!ConvertArray(argv, &args) || !ConvertArray(envp, &env)) {
      PosixFreeList(args);
      errno = ERANGE;
      return -1;
   }
   errno = saved;
   int result = WithText(path, -1, [&](char *p) {
      return kind == 0 ? execv(p, args) : kind == 1 ? execvp(p, args) : execve(p, args, env);
   });
   saved = errno;
   PosixFreeList(args);
   PosixFreeList(env);
   errno = saved;
   return result;
}

int
Posix_Execv(const char *path, char *const argv[])
{
   return ExecvCommon(path, argv, NULL, 0);
}

int
Posix_Execvp(const char *file, char *const argv[])
{
   return ExecvCommon(file, argv, NULL, 1);
}

int
Posix_Execve(const char *path, char *const argv[], char *const envp[])
{
   return ExecvCommon(path, argv, envp, 2);
}

/* ---------------------------------------------------------------------------
 * Environment.
 */

#define ENV_CACHE_BUCKETS 128

namespace {

/* Frees a text of the library's allocator. */
struct FreeText {
   void
   operator()(char *text) const
   {
      free(text);
   }
};

using OwnedText = std::unique_ptr<char, FreeText>;

/*
 * One variable's cached UTF-8 values: the current one and the one it
 * replaced, both owned by the entry. Readers keep the texts they were given
 * without a lock, so a replaced text is kept until the next change frees it:
 * a returned text stays valid until the variable has changed twice more.
 */
class PosixEnvEntry {
 public:
   explicit PosixEnvEntry(OwnedText value) : current_(value.release())
   {
   }
   ~PosixEnvEntry()
   {
      free(current_.load());
      free(previous_.load());
   }
   PosixEnvEntry(const PosixEnvEntry &) = delete;
   PosixEnvEntry &operator=(const PosixEnvEntry &) = delete;

   const char *
   Current() const
   {
      return current_.load();
   }

   /* The value back from an entry that was never published. */
   OwnedText
   TakeCurrent()
   {
      return OwnedText(current_.exchange(NULL));
   }

   /* The cached text when it equals value (value dropped), else value made current. */
   const char *
   Update(OwnedText value)
   {
      char *current = current_.load();

      for (;;) {
         if (strcmp(current, value.get()) == 0) {
            return current;
         }
         if (current_.compare_exchange_strong(current, value.get())) {
            free(previous_.exchange(current));
            return value.release();
         }
      }
   }

 private:
   std::atomic<char *> current_;
   std::atomic<char *> previous_{NULL};
};

} // namespace

/* Entries are never removed and the cache is never freed. */
static std::atomic<HashTable *> envCache{NULL};

static void
PosixEnvFree(void *entry)
{
   (void)entry;
   NOT_REACHED();
}

const char *
Posix_Getenv(const char *name)
{
   char *raw = WithText(name, (char *)NULL, [](char *n) { return getenv(n); });
   char *converted;
   HashTable *cache;

   if (raw == NULL) {
      return NULL;
   }
   if (!PosixConvertFromCurrent(raw, &converted)) {
      return NULL;
   }
   OwnedText value(converted);
   cache =
      HashTable_AllocOnce(&envCache, ENV_CACHE_BUCKETS,
                          HASH_STRING_KEY | HASH_FLAG_ATOMIC | HASH_FLAG_COPYKEY, PosixEnvFree);
   for (;;) {
      void *found;

      if (HashTable_Lookup(cache, name, &found)) {
         return static_cast<PosixEnvEntry *>(found)->Update(std::move(value));
      }
      auto entry = std::make_unique<PosixEnvEntry>(std::move(value));
      const char *text = entry->Current();

      if (HashTable_Insert(cache, name, entry.get())) {
         /* The cache keeps the entry for the life of the process. */
         entry.release();
         return text;
      }
      /* Another thread inserted first: look again, with the value back. */
      value = entry->TakeCurrent();
   }
}

int
Posix_Putenv(char *text)
{
   return putenv(text);
}

int
Posix_Setenv(const char *name, const char *value, int overwrite)
{
   return WithTwoTexts(name, value, -1, [&](char *n, char *v) { return setenv(n, v, overwrite); });
}

int
Posix_Unsetenv(const char *name)
{
   return WithText(name, -1, [](char *n) { return unsetenv(n); });
}

char *
Posix_MkTemp(const char *pathTemplate)
{
   return WithText(pathTemplate, (char *)NULL, [](char *t) -> char * {
      int fd = mkstemp(t);
      char *result;

      if (fd < 0) {
         return NULL;
      }
      close(fd);
      unlink(t);
      result = PosixResultFromCurrent(t);
      return result;
   });
}

/* ---------------------------------------------------------------------------
 * Users and groups.
 */

static struct passwd passwordRecord;
static struct group groupRecord;

static void
FreePasswordTexts(struct passwd *record)
{
   char **texts[] = {&record->pw_name, &record->pw_passwd, &record->pw_dir, &record->pw_gecos,
                     &record->pw_shell};

   for (char **text : texts) {
      free(*text);
      *text = NULL;
   }
}

/* Fills the process-wide password record with UTF-8 copies of a system record. */
static struct passwd *
FillPasswordRecord(const struct passwd *source)
{
   if (source == NULL) {
      return NULL;
   }
   FreePasswordTexts(&passwordRecord);
   passwordRecord.pw_uid = source->pw_uid;
   passwordRecord.pw_gid = source->pw_gid;
   if (!PosixConvertFromCurrent(source->pw_name, &passwordRecord.pw_name) ||
       !PosixConvertFromCurrent(source->pw_passwd, &passwordRecord.pw_passwd) ||
       !PosixConvertFromCurrent(source->pw_dir, &passwordRecord.pw_dir) ||
       !PosixConvertFromCurrent(source->pw_gecos, &passwordRecord.pw_gecos) ||
       !PosixConvertFromCurrent(source->pw_shell, &passwordRecord.pw_shell)) {
      FreePasswordTexts(&passwordRecord);
      errno = ENOMEM;
      return NULL;
   }
   return &passwordRecord;
}

struct passwd *
Posix_Getpwnam(const char *name)
{
   struct passwd *system =
      WithText(name, (struct passwd *)NULL, [](char *n) { return getpwnam(n); });

   return FillPasswordRecord(system);
}

struct passwd *
Posix_Getpwuid(uid_t uid)
{
   return FillPasswordRecord(getpwuid(uid));
}

struct passwd *
Posix_Getpwent(void)
{
   return FillPasswordRecord(getpwent());
}

void
Posix_Endpwent(void)
{
   endpwent();
}

/* Copies each text one after another into buffer, pointing the fields at the copies. */
static int
PackTexts(char **const fields[], size_t count, char *buffer, size_t size)
{
   size_t used = 0;
   char *converted[8] = {};
   int result = 0;

   VERIFY(count <= 8);
   for (size_t i = 0; i < count; i++) {
      if (!PosixConvertFromCurrent(*fields[i], &converted[i])) {
         result = ENOMEM;
      }
      used += converted[i] == NULL ? 0 : strlen(converted[i]) + 1;
   }
   if (result != 0) {
      /* Nothing packed: the caller's buffer still holds the system's texts. */
   } else if (used > size) {
      result = ERANGE;
   } else {
      char *p = buffer;

      for (size_t i = 0; i < count; i++) {
         if (converted[i] != NULL) {
            size_t n = strlen(converted[i]) + 1;

            memcpy(p, converted[i], n);
            *fields[i] = p;
            p += n;
         }
      }
   }
   for (size_t i = 0; i < count; i++) {
      free(converted[i]);
   }
   return result;
}

static int
RepackPassword(int status, struct passwd *record, char *buffer, size_t size, struct passwd **result)
{
   if (status != 0 || *result == NULL) {
      return status;
   }
   char **const fields[] = {&record->pw_name, &record->pw_passwd, &record->pw_gecos,
                            &record->pw_dir, &record->pw_shell};
   int packed = PackTexts(fields, CS_ARRAYSIZE(fields), buffer, size);

   if (packed != 0) {
      *result = NULL;
   }
   return packed;
}

int
Posix_Getpwnam_r(const char *name, struct passwd *record, char *buffer, size_t size,
                 struct passwd **result)
{
   char *converted;
   int status;

   if (!PosixConvertToCurrent(name, &converted)) {
      *result = NULL;
      return ERANGE;
   }
   status = getpwnam_r(converted, record, buffer, size, result);
   free(converted);
   return RepackPassword(status, record, buffer, size, result);
}

int
Posix_Getpwuid_r(uid_t uid, struct passwd *record, char *buffer, size_t size,
                 struct passwd **result)
{
   int status = getpwuid_r(uid, record, buffer, size, result);

   return RepackPassword(status, record, buffer, size, result);
}

int
Posix_GetGroupList(const char *user, gid_t baseGid, gid_t *groups, int *count)
{
   char *converted;
   int result;

   if (!PosixConvertToCurrent(user, &converted)) {
      if (*count >= 1) {
         groups[0] = baseGid;
         *count = 1;
         return 1;
      }
      *count = 1;
      return -1;
   }
   result = getgrouplist(converted, baseGid, groups, count);
   FreeKeepErrno(converted);
   return result;
}

struct group *
Posix_Getgrnam(const char *name)
{
   struct group *system = WithText(name, (struct group *)NULL, [](char *n) { return getgrnam(n); });
   size_t members = 0;

   if (system == NULL) {
      return NULL;
   }
   free(groupRecord.gr_name);
   free(groupRecord.gr_passwd);
   PosixFreeList(groupRecord.gr_mem);
   groupRecord.gr_gid = system->gr_gid;
   while (system->gr_mem != NULL && system->gr_mem[members] != NULL) {
      members++;
   }
   groupRecord.gr_mem = (char **)Util_SafeCalloc(members + 1, sizeof(char *));
   Bool converted = PosixConvertFromCurrent(system->gr_name, &groupRecord.gr_name) &&
                    PosixConvertFromCurrent(system->gr_passwd, &groupRecord.gr_passwd);
   for (size_t i = 0; converted && i < members; i++) {
      converted = PosixConvertFromCurrent(system->gr_mem[i], &groupRecord.gr_mem[i]);
   }
   if (!converted) {
      free(groupRecord.gr_name);
      free(groupRecord.gr_passwd);
      PosixFreeList(groupRecord.gr_mem);
      groupRecord.gr_name = NULL;
      groupRecord.gr_passwd = NULL;
      groupRecord.gr_mem = NULL;
      errno = ENOMEM;
      return NULL;
   }
   return &groupRecord;
}

int
Posix_Getgrnam_r(const char *name, struct group *record, char *buffer, size_t size,
                 struct group **result)
{
   char *converted;
   int status;

   if (!PosixConvertToCurrent(name, &converted)) {
      *result = NULL;
      return ERANGE;
   }
   status = getgrnam_r(converted, record, buffer, size, result);
   free(converted);
   if (status != 0 || *result == NULL) {
      return status;
   }

   /*
    * The system packed name, password and members into the caller's buffer,
    * together with the member array itself. Converting them to UTF-8 is the
    * identity while the current encoding is UTF-8; only their validity needs
    * checking.
    */
   Bool valid = Unicode_IsBufferValid(record->gr_name, -1, UNICODE_ENCODING_DEFAULT) &&
                Unicode_IsBufferValid(record->gr_passwd, -1, UNICODE_ENCODING_DEFAULT);
   for (char **member = record->gr_mem; valid && member != NULL && *member != NULL; member++) {
      valid = Unicode_IsBufferValid(*member, -1, UNICODE_ENCODING_DEFAULT);
   }
   if (!valid) {
      *result = NULL;
      return ENOMEM;
   }
   return 0;
}

void
Posix_Perror(const char *text)
{
   int saved = errno;

   WithText(text, 0, [](char *t) {
      perror(t);
      return 0;
   });
   errno = saved;
}
