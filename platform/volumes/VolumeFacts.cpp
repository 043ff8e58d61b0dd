/*
 * Answers questions about a mounted volume from the statfs magic, the mount table and the loop
 * entries below a block device folder. mountSource reads the live table and leaves the search to
 * mountSourceIn, which works on plain text. The source they return is the form isFileBackedDevice
 * takes. Nothing is kept between calls.
 */
#include "platform/volumes/VolumeFacts.h"

#include <sys/sysmacros.h>

#include <fstream>

#include "platform/procfs/KernelFile.h"
#include "platform/procfs/MountInfo.h"

namespace platform::volumes {

bool isLocalFileSystemMagic(unsigned long magic) {
    static const unsigned long remote[] = {
        0x6969,      // nfs
        0x517b,      // smb
        0xff534d42,  // cifs
        0xfe534d42,  // smb2
        0x01021997,  // 9p
        0x00c36400,  // ceph
        0x5346414f,  // afs
        0x73757245,  // coda
        0x564c,      // ncp
        0x0bd00bd0,  // lustre
    };
    for (unsigned long kind : remote) {
        // Compares the low 32 bits, so a sign-extended 0xffffffffff534d42 still matches
        // 0xff534d42.
        if ((magic & 0xffffffffu) == kind) {
            return false;
        }
    }
    return true;
}

std::string mountSourceIn(const std::string& mountTable, dev_t device) {
    std::string found;
    for (const procfs::MountInfoEntry& mount : procfs::parseMountInfo(mountTable)) {
        if (mount.major == major(device) && mount.minor == minor(device)) {
            // The loop goes on after a match, so the last matching line wins.
            found = mount.source;
        }
    }
    return found;
}

std::string mountSource(dev_t device, std::error_code& ec) {
    const auto table = procfs::readKernelFile("/proc/self/mountinfo", ec);
    if (!table) {
        return {};
    }
    std::string source = mountSourceIn(*table, device);
    // A matching entry whose source is empty also ends up here.
    if (source.empty()) {
        ec = std::make_error_code(std::errc::no_such_device);
    }
    return source;
}

bool isFileBackedDevice(const std::string& source, const std::string& sysBlock) {
    static const std::string kDev = "/dev/";
    if (source.compare(0, kDev.size(), kDev) != 0) {
        return false;
    }
    std::string name = source.substr(kDev.size());
    // The name must be a single path component below sysBlock: "/dev/mapper/x" is refused for its
    // slash.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
        return false;
    }
    std::ifstream backing(sysBlock + "/" + name + "/loop/backing_file");
    std::string file;
    return backing && std::getline(backing, file) && !file.empty();
}

}  // namespace platform::volumes
