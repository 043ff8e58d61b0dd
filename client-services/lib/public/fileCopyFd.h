/*
 * Copying the bytes behind an open file handle to another handle or to a
 * new file, in 8 KiB blocks from the handle's position.
 *
 *    if (!File_CopyFromFdToName("/tmp/copy", TRUE, &handle)) { ... Msg_TakePending() ... }
 *
 * Failures are localizable messages appended to the calling thread's
 * pending messages (errno kept across them). No state of their own.
 */
#pragma once

#include "lib/public/csTypes.h"
#include "lib/public/fileIO.h"

Bool File_CopyFromFdToFd(FileIOHandle *source, FileIOHandle *destination);
/* A failed copy removes the destination it created. */
Bool File_CopyFromFdToName(const char *destination, Bool overwrite, FileIOHandle *source);
