#pragma once
// The open-file controls the client services library asks of macOS that Linux spells otherwise:
// an exclusive lock taken with the open (O_EXLOCK), preallocation at the end of a file
// (F_PREALLOCATE), keeping a file's data out of the page cache (F_NOCACHE, F_NODIRECT), and the
// kind name of the file system a descriptor lives on (f_fstypename).
//
//   int fd = open(path, O_RDWR);
//   if (platform::fileio::lockExclusive(fd, /*wait=*/false) != 0) { ... errno ... }
//   platform::fileio::preallocateAtEnd(fd, 1 << 20);
//   std::string kind = platform::fileio::fileSystemTypeName(fd);   // "msdos", "ext4", ...
//
// Each call works on the descriptor it is given and keeps no state; any thread.

#include <sys/types.h>

#include <string>

namespace platform::fileio {

// An exclusive advisory lock on the whole open file, held until the descriptor's last copy
// closes; without wait a lock held elsewhere gives EWOULDBLOCK. 0 or -1 with errno.
int lockExclusive(int fd, bool wait);

// Reserves length more bytes of storage after the file's allocated end without changing its
// size. 0 or -1 with errno.
int preallocateAtEnd(int fd, off_t length);

// Asks that the file's data not stay in the page cache (on), or lifts the request. 0 or -1.
int setNoCache(int fd, bool on);

// The lower-case kind name of the descriptor's file system ("msdos", "ufs", "ext4", "tmpfs",
// ...; "unknown" for a kind this table does not name). Empty with errno when fstatfs fails.
std::string fileSystemTypeName(int fd);

// The name for a file-system magic number as fstatfs reports it.
std::string fileSystemTypeNameOfMagic(unsigned long magic);

}  // namespace platform::fileio
