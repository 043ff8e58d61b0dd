// mountinfo lines read "id parent major:minor root mountpoint options [optional...] - type source
// superoptions", with blanks and backslashes in paths written as octal escapes. Of the mounts of
// one device, the one showing the widest part of it (the shortest root, the first of equals) is
// the file system; the others are bind mounts of it.
#include "platform/mounts/MountTable.h"

#include <sys/statvfs.h>

#include <fstream>
#include <map>
#include <sstream>

namespace platform::mounts {
namespace {

struct MountLine {
    std::string device;
    std::string root;
    std::string mountPoint;
    std::string type;
    std::string source;
};

std::string Unescape(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i > 3) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                text.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        text.push_back(field[i]);
    }
    return text;
}

bool ParseLine(const std::string& line, MountLine& mount) {
    std::istringstream fields(line);
    std::string id, parent, options;
    if (!(fields >> id >> parent >> mount.device >> mount.root >> mount.mountPoint >> options))
        return false;
    std::string field;
    while (fields >> field && field != "-") {
    }
    if (field != "-" || !(fields >> mount.type >> mount.source))
        return false;
    mount.root = Unescape(mount.root);
    mount.mountPoint = Unescape(mount.mountPoint);
    mount.source = Unescape(mount.source);
    return true;
}

std::string PlatformTypeName(const std::string& type) {
    return type == "devtmpfs" ? "devfs" : type;
}

}  // namespace

MountTable::MountTable(std::filesystem::path mountInfo) : m_mountInfo(std::move(mountInfo)) {}

std::vector<FileSystemRecord> MountTable::fileSystems() const {
    std::vector<MountLine> mounts;
    std::ifstream in(m_mountInfo);
    for (std::string line; std::getline(in, line);) {
        MountLine mount;
        if (ParseLine(line, mount))
            mounts.push_back(std::move(mount));
    }

    std::map<std::string, std::size_t> widest;  // device -> index of its widest mount
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        const auto [at, added] = widest.emplace(mounts[i].device, i);
        if (!added && mounts[i].root.size() < mounts[at->second].root.size())
            at->second = i;
    }

    std::vector<FileSystemRecord> records;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        const MountLine& mount = mounts[i];
        struct statvfs stats {};
        if (statvfs(mount.mountPoint.c_str(), &stats) != 0)
            continue;
        FileSystemRecord record;
        record.f_fstypename = widest[mount.device] == i ? PlatformTypeName(mount.type) : "nullfs";
        record.f_mntfromname = mount.source;
        record.f_mntonname = mount.mountPoint;
        record.f_bsize = static_cast<std::uint32_t>(stats.f_frsize ? stats.f_frsize : stats.f_bsize);
        record.f_blocks = stats.f_blocks;
        record.f_bfree = stats.f_bfree;
        record.f_bavail = stats.f_bavail;
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace platform::mounts
