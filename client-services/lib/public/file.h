/*
 * The file layer: path strings (split, join, make absolute), what a path
 * is, directories (create, remove, rename), directory listing, unlinking
 * and tree deletion. Paths are UTF-8; returned strings and arrays are new
 * allocations the caller frees. Results are errno values (0 success) or
 * Bool with errno set, and errno survives the functions' own clean-up.
 *
 *    char *dir, *base;
 *    File_GetPathName("/a/b.txt", &dir, &base);          // "/a" and "b.txt"
 *    char *full = File_FullPath("x/../y");               // absolute, canonical
 *    char **names;
 *    int n = File_ListDirectory("/some/dir", &names);   // -1 with errno on failure
 *    if (!File_DeleteDirectoryTree(path)) { ... errno of the last failure ... }
 *
 * No locks; two walks of one directory are independent. Only the random
 * source for lock and temporary names is shared, behind its own spin flag.
 */
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "lib/public/csTypes.h"

/* ---- Path strings: no file-system access unless stated. ---- */

/* dir (trailing "/" removed) and base around the last "/"; either out may be NULL. */
void File_GetPathName(const char *path, char **dir, char **base);
/* volume (always ""), dir up to and including the last "/", base; outs may be NULL. */
void File_SplitPathParts(const char *path, char **volume, char **dir, char **base);
/* Trailing "/" removed from a path that ends in one ("/" gives ""). */
char *File_TrimSlashes(const char *path);
/* dir + "/" + name, with name's leading "/" skipped and dir's trailing ones trimmed. */
char *File_PathJoin(const char *dir, const char *name);
Bool File_IsFullPath(const char *path);
/* The absolute canonical path, also for a path that does not exist yet; NULL on failure. */
char *File_FullPath(const char *path);
/* The current folder; drive must be NULL or empty here. NULL on failure. */
char *File_Cwd(const char *drive);
/* Every run of "/" reduced to one. */
char *File_SqueezeSlashes(const char *path);
/* path itself when it exists, else its longest existing leading part ("/" or "."). */
char *File_ExistingAncestor(const char *path);
/* Replaces *path by its parent; TRUE, unchanged, for "/". */
Bool File_StepToParent(char **path);
void File_StepToParentVoid(char **path);
/* newPrefixes[i] + rest for the first oldPrefixes[i] that path starts with at a "/"; NULL else. */
char *File_SubstitutePrefix(const char *path, const char *const *oldPrefixes,
                            const char *const *newPrefixes, unsigned count);
/* item + ";" + list with the first later element equal to item removed. */
char *File_SearchListPrepend(const char *list, const char *item);
/* path with its extension (or, with count > 0, one of the listed ones) replaced by newExtension,
 * or newExtension appended. Extensions are written with their dot. */
char *File_SwapExtension(const char *path, const char *newExtension, unsigned count, ...);
char *File_DropExtension(const char *path);
/* realpath with useRealpath; else a link's target, or path itself when it exists; NULL else. */
char *File_ResolveLinkOrSelf(const char *path, Bool useRealpath);
/* Finds file directly, then along a ";"-separated list; *fullPath (optional) gets its full path. */
Bool File_LocateInSearchList(const char *file, const char *searchList, const char *baseDir,
                             char **fullPath);
/* The expanded path when it is a writable folder, without one trailing "/"; NULL otherwise. */
char *File_ExpandWritableDir(const char *path);
Bool File_AnyComponentIsLink(const char *path);
/* TRUE when b's full path starts with a's (plain bytes, no component boundary). */
Bool File_UnderPath(const char *a, const char *b);

/* ---- Attributes and tests. ---- */

enum FileType {
   FILE_TYPE_REGULAR = 0,
   FILE_TYPE_DIRECTORY = 1,
   FILE_TYPE_BLOCKDEVICE = 2,
   FILE_TYPE_CHARDEVICE = 3,
   FILE_TYPE_SYMLINK = 4,
   FILE_TYPE_UNCERTAIN = 7, /* fifo, socket, anything else */
};

struct FileStatRecord {
   int64_t accessTime;       /* seconds since 1970 */
   int64_t statusChangeTime; /* seconds since 1970 */
   int64_t modificationTime; /* seconds since 1970 */
   uint64_t fileSize;
   int32_t fileType; /* FileType */
   int32_t fileMode;
   int32_t fileOwner;
};

/* stat (links followed): 0 or the errno value; the record is optional. */
int FileGetAttributes(const char *path, FileStatRecord *record);
Bool File_Exists(const char *path);
Bool File_IsDirectory(const char *path);
Bool File_IsRegularFile(const char *path);
Bool File_IsSymLink(const char *path);
Bool File_IsCharacterDevice(const char *path);
Bool File_GetPermissionBits(const char *path, mode_t *mode);
/* -1 on failure. */
int64_t File_ModTimeSeconds(const char *path);
int64_t File_GetSizeOpen(const char *path);
int64_t File_GetSizeStat(const char *path);
Bool File_SetFilePermissions(const char *path, mode_t mode);
/* A folder the effective user may create entries in. */
Bool File_IsWritableDir(const char *path);
Bool File_DirHasNoEntries(const char *path);
Bool File_AllEntriesHaveSfSuffix(const char *path);

/* ---- Directories and renaming. ---- */

/* mkdir: 0 or errno; NULL path gives EFAULT. */
int FileCreateDirectory(const char *path, mode_t mode);
Bool File_MkdirMode(const char *path, mode_t mode);
Bool File_Mkdir0777(const char *path);
/* An existing folder counts as made; an existing non-folder gives FALSE with ENOTDIR. */
Bool File_MkdirOrExistingMode(const char *path, mode_t mode);
Bool File_MkdirOrExisting0777(const char *path);
/* Every missing folder along path; *topmost (optional) is the first one made, or NULL. */
Bool File_CreateDirectoryHierarchyEx(const char *path, mode_t mode, char **topmost);
Bool File_CreateDirectoryPath(const char *path, char **topmost);
int FileRemoveDirectory(const char *path);
Bool File_RemoveDir(const char *path);
int FileRename(const char *oldPath, const char *newPath);
int FileRenameAlias(const char *oldPath, const char *newPath);
/* Renames newFile over oldFile, giving it oldFile's permission bits first. */
Bool File_ReplaceWith(const char *oldFile, const char *newFile);
/* The next value of the process-wide random source (seeded with the pid). */
uint32_t File_RandomNumber(void);
/* Sleeps a random whole number of milliseconds in [minimum, maximum) and returns it. */
uint32_t File_SleepRandom(uint32_t minimumMs, uint32_t maximumMs);

/* ---- Listing, unlinking, tree deletion. ---- */

struct WalkDirContextImpl;
typedef WalkDirContextImpl *WalkDirContext;

/* The names in path (without "." and ".."), count returned; -1 and errno on failure. */
int File_ListDirectory(const char *path, char ***names);

/* A walk over path's names; NULL (errno set) when it cannot be opened. */
WalkDirContext File_WalkDirectoryOpen(const char *path);
/* TRUE and the next new name (a copy when name is not NULL); FALSE at the end (errno 0) or on
 * error. */
Bool File_WalkDirectoryNext(WalkDirContext context, char **name);
void File_WalkDirectoryClose(WalkDirContext context);

/* Unlinks path; with handleLink, a link's existing target instead. 0 or an errno value. */
int FileDelete(const char *path, Bool handleLink);
int File_RemoveWithTarget(const char *path);
int File_RemoveName(const char *path);
int File_RemoveWithTargetQuiet(const char *path);
int File_RemoveWithTargetRc(const char *path);
int File_UnlinkIfExists(const char *path);

/*
 * Deletes the directory path and everything below it (a missing path counts
 * as deleted). Links are removed, never followed, and the walk does not
 * leave path's device. FALSE with errno of the last failure; every entry
 * that can go still goes.
 */
Bool File_DeleteDirectoryTree(const char *path);
/* The same, but path itself stays, empty. */
Bool File_EmptyDirectoryTree(const char *path);
