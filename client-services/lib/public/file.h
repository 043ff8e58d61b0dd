/*
 * The file layer's directory listing, unlinking and tree deletion. Paths
 * are UTF-8; returned strings and arrays are new allocations the caller
 * frees. Results are errno values (0 success) or Bool with errno set, and
 * errno survives the functions' own clean-up.
 *
 *    char **names;
 *    int n = File_ListDirectory("/some/dir", &names);   // -1 with errno on failure
 *    if (!File_DeleteDirectoryTree(path)) { ... errno of the last failure ... }
 *
 * No locks; two walks of one directory are independent.
 */
#pragma once

#include "lib/public/csTypes.h"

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
