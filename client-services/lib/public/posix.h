/*
 * POSIX wrappers: every operating-system call that takes or returns text,
 * with the library's UTF-8 texts converted to and from the process's
 * current encoding. A text argument that cannot be converted makes the
 * wrapper fail without calling the system (errno ERANGE); otherwise the
 * result and errno are exactly the call's own.
 *
 *    struct stat info;
 *    if (Posix_Stat(path, &info) != 0) { ... errno as stat left it ... }
 *    char *target = Posix_ReadLink(link);    // caller frees; NULL on failure
 *
 * NULL text arguments are handed to the call as NULL. Returned texts are new
 * allocations the caller frees, except Posix_Getenv's (owned by a cache) and
 * the process-wide password and group records, which the next call of the
 * same kind replaces (callers must not share them across threads).
 */
#pragma once

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <utime.h>

#include "lib/public/csTypes.h"

/* The system's record of a mounted file system; callers of Posix_Statfs include its header. */
struct statfs;

int Posix_Open(const char *path, int flags, ...);
int Posix_Creat(const char *path, mode_t mode);
FILE *Posix_Fopen(const char *path, const char *mode);
FILE *Posix_Freopen(const char *path, const char *mode, FILE *stream);
FILE *Posix_Popen(const char *command, const char *mode);
int Posix_System(const char *command);
int Posix_Stat(const char *path, struct stat *record);
int Posix_Lstat(const char *path, struct stat *record);
int Posix_Statfs(const char *path, struct statfs *record);
int Posix_Access(const char *path, int mode);
int Posix_Chmod(const char *path, mode_t mode);
int Posix_Chown(const char *path, uid_t uid, gid_t gid);
int Posix_Lchown(const char *path, uid_t uid, gid_t gid);
int Posix_Utime(const char *path, const struct utimbuf *times);
int Posix_Utimes(const char *path, const struct timeval *times);
int Posix_Truncate(const char *path, off_t length);
long Posix_Pathconf(const char *path, int name);
int Posix_Mkdir(const char *path, mode_t mode);
int Posix_Rmdir(const char *path);
int Posix_Chdir(const char *path);
int Posix_Unlink(const char *path);
int Posix_Mknod(const char *path, mode_t mode, dev_t device);
int Posix_Mkfifo(const char *path, mode_t mode);
int Posix_Rename(const char *oldPath, const char *newPath);
int Posix_Link(const char *oldPath, const char *newPath);
int Posix_Symlink(const char *target, const char *name);
DIR *Posix_OpenDir(const char *path);
/* errno ENOSYS and -1: callers take their fallback. */
int Posix_Unsupported(const char *path);
char *Posix_RealPath(const char *path);
char *Posix_ReadLink(const char *path);

int Posix_Execl(const char *path, const char *arg0, ...);
int Posix_Execlp(const char *file, const char *arg0, ...);
int Posix_Execv(const char *path, char *const argv[]);
int Posix_Execvp(const char *file, char *const argv[]);
int Posix_Execve(const char *path, char *const argv[], char *const envp[]);

/* Owned by the environment cache: valid until the variable has changed twice more. */
const char *Posix_Getenv(const char *name);
int Posix_Putenv(char *text);
int Posix_Setenv(const char *name, const char *value, int overwrite);
int Posix_Unsetenv(const char *name);

/* Creates the file from template, closes and unlinks it, and returns its name. */
char *Posix_MkTemp(const char *pathTemplate);

struct passwd *Posix_Getpwnam(const char *name);
struct passwd *Posix_Getpwuid(uid_t uid);
struct passwd *Posix_Getpwent(void);
void Posix_Endpwent(void);
int Posix_Getpwnam_r(const char *name, struct passwd *record, char *buffer, size_t size,
                     struct passwd **result);
int Posix_Getpwuid_r(uid_t uid, struct passwd *record, char *buffer, size_t size,
                     struct passwd **result);
int Posix_GetGroupList(const char *user, gid_t baseGid, gid_t *groups, int *count);
struct group *Posix_Getgrnam(const char *name);
int Posix_Getgrnam_r(const char *name, struct group *record, char *buffer, size_t size,
                     struct group **result);
void Posix_Perror(const char *text);
