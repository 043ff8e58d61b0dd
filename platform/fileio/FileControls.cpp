// Linux forms of the open-file controls: flock for the lock taken at open time, fallocate with
// KEEP_SIZE for preallocation past the end, a don't-need hint for the page cache, and the
// statfs magic numbers for the file-system kind.
#include "platform/fileio/FileControls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstdint>

namespace platform::fileio {

int lockExclusive(int fd, bool wait) {
    for (;;) {
        int result = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
        if (result == 0 || errno != EINTR) {
            return result;
        }
    }
}

int preallocateAtEnd(int fd, off_t length) {
    struct stat info;

    if (fstat(fd, &info) != 0) {
        return -1;
    }
    // macOS counts "from the end" from the allocated end, as the caller does.
    off_t allocated = static_cast<off_t>(info.st_blocks) * 512;
    return fallocate(fd, FALLOC_FL_KEEP_SIZE, allocated, length);
}

int setNoCache(int fd, bool on) {
    if (!on) {
        return 0;
    }
    int error = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

std::string fileSystemTypeNameOfMagic(unsigned long magic) {
    struct Kind {
        unsigned long magic;
        const char* name;
    };
    static const Kind kinds[] = {
        {0x4d44, "msdos"},     {0x00011954, "ufs"},   {0xef53, "ext4"},      {0x01021994, "tmpfs"},
        {0x58465342, "xfs"},   {0x9123683e, "btrfs"}, {0x6969, "nfs"},       {0x794c7630, "overlay"},
        {0x2011bab0, "exfat"}, {0x4244, "hfs"},       {0x5346544e, "ntfs"},  {0xff534d42, "smbfs"},
        {0xfe534d42, "smb2"},  {0x9fa0, "proc"},      {0x62656572, "sysfs"}, {0x65735546, "fuse"},
        {0x858458f6, "ramfs"}, {0x9660, "cd9660"},    {0x15013346, "udf"},
    };
    for (const Kind& kind : kinds) {
        if (kind.magic == (magic & 0xffffffffu)) {
            return kind.name;
        }
    }
    return "unknown";
}

std::string fileSystemTypeName(int fd) {
    struct statfs record;

    if (fstatfs(fd, &record) != 0) {
        return {};
    }
    return fileSystemTypeNameOfMagic(static_cast<unsigned long>(record.f_type));
}

}  // namespace platform::fileio
