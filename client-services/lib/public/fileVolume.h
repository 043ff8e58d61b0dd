/*
 * The volume under a path: whether it is local, its capacity and free
 * space, the largest file it can hold, the device it is mounted from,
 * whether it is a mounted disk image, and whether two paths name one file.
 *
 *    int64_t free = File_GetFreeSpace("/some/new/file", FALSE);  // nearest existing ancestor
 *    if (!File_CanHoldSize(dir, size)) { ... }
 *
 * No state; strings returned are new and the caller frees them.
 */
#pragma once

#include <cstdint>

#include "lib/public/csTypes.h"

struct statfs;

/* TRUE also when the volume cannot be examined. */
Bool File_IsRemote(const char *path);
Bool File_SameObject(const char *a, const char *b);
/* The mount source of the path's (or its nearest existing ancestor's) volume; NULL on failure. */
char *File_GetMountDevice(const char *path);
char *File_GetMountDeviceAlias(const char *path); // the same entry point again
Bool File_OnFileBackedVolume(int descriptor);
/*
 * statfs of *found (when set) or path; with climbing, a missing path is
 * replaced by its parent until one exists. *found ends as the path asked.
 */
Bool FileStatFsAscending(const char *path, Bool noClimb, struct statfs *record, char **found);
/* -1 on failure. */
int64_t File_GetCapacity(const char *path);
int64_t File_GetFreeSpace(const char *path, Bool noClimb);
Bool FileGetMaxOrSupportsFileSize(const char *path, uint64_t *size, Bool getMaximum);
/* Capped at 64 TiB. */
Bool File_GetMaxFileSize(const char *path, uint64_t *maxFileSize);
Bool File_CanHoldSize(const char *path, uint64_t size);
Bool File_HoldsOver4GiB(const char *path);
