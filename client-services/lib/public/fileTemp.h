/*
 * Safe temporary files and directories: temporary names are made inside a
 * per-user directory ("quorvant-<user>", bits 0700, owned by the effective
 * user, never a link) so another local user cannot pre-create, replace or
 * read them; inside it, files and subdirectories get unique numbered names
 * through exclusive creation.
 *
 *    char *path = NULL;
 *    int fd = File_MakeSafeTemp("report", &path);   // <safe dir>/report<n>, bits 0600
 *    ...
 *    close(fd); free(path);
 *
 * The safe directories found are cached per effective user under the lock
 * "getSafeTmpDirLock"; results are new strings the caller frees.
 */
#pragma once

#include "lib/public/csTypes.h"

/* The per-user safe directory; with useConfig the "tmpDirectory" preference is tried first. */
char *File_SafeTmpDirShared(Bool useConfig);
/* A safe directory of this process ("quorvant-<user>_<pid>..."). */
char *File_SafeTmpDirPrivate(Bool useConfig);

/* A new file, read-write, exclusive, 0600: tag NULL "zenlith" in the safe directory; an
 * absolute tag in its folder with its base name as prefix; else tag as prefix. */
int File_MakeSafeTemp(const char *tag, char **path);
/* A new private subdirectory of the safe directory, prefix (NULL: "safeDir") and a number. */
char *File_MakeSafeTempDir(const char *prefix);
/* A new file prefix + number in directory. */
int File_NewTempFile(const char *directory, const char *prefix, char **path);

typedef char *(*FileTempNameFn)(uint32_t number, void *data);
/* A descriptor, 0 for a directory, or -1 with errno. */
int FileNewTempObject(const char *directory, Bool file, Bool safeSubdirectory,
                      FileTempNameFn makeName, void *data, char **path);
int FileNewTempObjectPlain(const char *directory, Bool file, FileTempNameFn makeName, void *data,
                           char **path);
/* "%s%u" of the prefix (data) and the number. */
char *FileTempNameDefault(uint32_t number, void *prefix);
