// statfs(2) and its record, struct statfs: how large a mounted file system is, how full, and of
// which kind. The macOS headers declare both in <sys/mount.h>; this system declares them in
// <sys/statfs.h>, which code above the platform reaches only through this header.
//
//   struct statfs record;
//   if (statfs(path, &record) == 0) { ... record.f_bavail * record.f_bsize ... }
#pragma once

#include <sys/statfs.h>
