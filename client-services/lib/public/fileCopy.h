/*
 * Copying and moving files and trees, keeping numbered old copies of a
 * file, and copying program files into a private directory with their code
 * signatures checked on the copies.
 *
 *    if (!File_Copy(from, to, FALSE)) { ... Msg_TakePending() tells why ... }
 *    File_RotateCopies("/var/log/app.log", 3, FALSE, NULL);  // app-0.log .. app-2.log
 *
 * Failures are localizable messages appended to the calling thread's
 * pending messages (errno kept across them). No state of their own.
 */
#pragma once

#include <cstdint>

#include "lib/public/csTypes.h"
#include "lib/public/fileCopyFd.h"
#include "lib/public/fileIO.h"

Bool File_Copy(const char *source, const char *destination, Bool overwrite);
Bool File_CopyTree(const char *source, const char *destination, Bool overwrite, Bool followLinks);
Bool File_MoveOrCopy(const char *source, const char *destination, Bool *renameSufficed);
Bool File_MoveTree(const char *source, const char *destination, Bool overwrite,
                   Bool *renameSufficed);
/* Bytes of a file or of a whole tree; -1 on failure. */
int64_t File_TreeSize(const char *path);
void File_RotateCopies(const char *path, int copies, Bool renumber, char **newName);
/*
 * Copies names of sourceDir (each with its detached signature) into a new
 * safe directory and checks each copy's signature against the build's
 * requirement; *safeDir is the directory, or NULL on failure.
 */
Bool File_CopyValidatedToSafeDir(const char *sourceDir, const char *const *names, int count,
                                 char **safeDir);
