// The mount table's lines: "id parent major:minor root mount-point options [optional...] - type
// source super-options"; the source is the field after the type, past the "-" separator.
#include "platform/volumes/VolumeFacts.h"

#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace platform::volumes {

bool IsLocalFileSystemMagic(unsigned long magic) {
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
        if ((magic & 0xffffffffu) == kind) {
            return false;
        }
    }
    return true;
}

std::string MountSourceIn(const std::string& mountTable, dev_t device) {
    std::istringstream lines(mountTable);
    std::string line;
    std::string found;
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));

    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, field;
        if (!(fields >> id >> parent >> numbers) || numbers != wanted) {
            continue;
        }
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        if (field == "-" && fields >> type >> source) {
            found = source;
        }
    }
    return found;
}

std::string MountSource(dev_t device, std::error_code& ec) {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string source = MountSourceIn(text.str(), device);
    if (source.empty()) {
        ec = std::make_error_code(std::errc::no_such_device);
    }
    return source;
}

bool IsFileBackedDevice(const std::string& source, const std::string& sysBlock) {
    static const std::string kDev = "/dev/";
    if (source.compare(0, kDev.size(), kDev) != 0) {
        return false;
    }
    std::string name = source.substr(kDev.size());
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
        return false;
    }
    std::ifstream backing(sysBlock + "/" + name + "/loop/backing_file");
    std::string file;
    return backing && std::getline(backing, file) && !file.empty();
}

}  // namespace platform::volumes
