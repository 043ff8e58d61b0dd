/* The platform's file-system status record, one per mounted file system as getfsstat fills
 * them: the size in blocks of f_bsize bytes, the kind of file system, and where it is mounted
 * from and on, each text NUL-terminated in its array. Plain C, so a C caller includes it as it
 * is; C++ finds it as platform::mounts::statfs, C as struct platform_mounts_statfs: there the
 * tag statfs is the C library's own record (<sys/statfs.h>, of another layout), which a C file
 * may include beside this one.
 *
 *   platform::mounts::statfs record = platform::mounts::statfsRecord(fileSystem);
 *   uint64_t total = record.f_blocks * record.f_bsize;
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
namespace platform::mounts {
#define PLATFORM_MOUNTS_STATFS statfs
#else
#define PLATFORM_MOUNTS_STATFS platform_mounts_statfs
#endif

enum { STATFS_TYPE_NAME_LENGTH = 16, STATFS_PATH_LENGTH = 1024 };

struct PLATFORM_MOUNTS_STATFS {
    uint32_t f_bsize; /* the unit of the block counts */
    int32_t f_iosize; /* the preferred transfer size */
    uint64_t f_blocks;
    uint64_t f_bfree;
    uint64_t f_bavail; /* free to an unprivileged user */
    uint64_t f_files;
    uint64_t f_ffree;
    int32_t f_fsid[2];
    uint32_t f_owner;
    uint32_t f_type;
    uint32_t f_flags;
    uint32_t f_fssubtype;
    char f_fstypename[STATFS_TYPE_NAME_LENGTH];
    char f_mntonname[STATFS_PATH_LENGTH];
    char f_mntfromname[STATFS_PATH_LENGTH];
    uint32_t f_flags_ext;
    uint32_t f_reserved[7];
};

#undef PLATFORM_MOUNTS_STATFS

#ifdef __cplusplus
static_assert(sizeof(statfs) == 2168, "the platform's record is 2168 bytes");
}  // namespace platform::mounts
#else
_Static_assert(sizeof(struct platform_mounts_statfs) == 2168, "the platform's record is 2168 bytes");
#endif
