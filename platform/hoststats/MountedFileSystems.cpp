// mountinfo lines: id parent major:minor root mount-point options [optional fields] - type source super-options
#include "platform/hoststats/MountedFileSystems.h"

#include <sys/statvfs.h>

#include <fstream>
#include <set>
#include <sstream>

namespace platform::hoststats {
namespace {

// mountinfo writes blanks, tabs, newlines and backslashes in names as three octal digits.
std::string unescape(const std::string& field) {
    std::string text;
    for (std::size_t at = 0; at < field.size(); ++at) {
        if (field[at] == '\\' && at + 3 < field.size()) {
            const std::string digits = field.substr(at + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                text.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                at += 3;
                continue;
            }
        }
        text.push_back(field[at]);
    }
    return text;
}

}  // namespace

MountedFileSystems::MountedFileSystems(std::string root) : m_root(std::move(root)) {
    while (m_root.size() > 1 && m_root.back() == '/') {
        m_root.pop_back();
    }
}

std::optional<std::vector<FileSystemStatus>> MountedFileSystems::read() const {
    std::ifstream table(m_root + (m_root == "/" ? "" : "/") + "proc/self/mountinfo");
    if (!table) {
        errno = errno ? errno : ENOENT;
        return std::nullopt;
    }
    std::vector<FileSystemStatus> list;
    std::set<std::string> devicesSeen;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, options, field;
        if (!(fields >> id >> parent >> device >> root >> mountPoint >> options)) {
            continue;
        }
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        if (field != "-" || !(fields >> type >> source)) {
            continue;
        }
        FileSystemStatus status;
        status.mountedOn = unescape(mountPoint);
        status.mountedFrom = unescape(source);
        const bool firstOfDevice = devicesSeen.insert(device).second;
        status.typeName = root == "/" && firstOfDevice ? unescape(type) : "nullfs";
        // Asking an automount point for its figures would mount it; the platform's no-wait list
        // does not wait for that either.
        if (status.typeName == "autofs") {
            list.push_back(std::move(status));
            continue;
        }
        const std::string lookedUp = m_root == "/" ? status.mountedOn : m_root + status.mountedOn;
        struct statvfs figures {};
        if (::statvfs(lookedUp.c_str(), &figures) != 0) {
            continue;
        }
        status.blocks = figures.f_blocks;
        status.freeBlocks = figures.f_bfree;
        status.blockSize = figures.f_frsize;
        list.push_back(std::move(status));
    }
    return list;
}

int volumeSpaceUsed(const std::string&, std::uint64_t*) {
    errno = ENOTSUP;
    return -1;
}

}  // namespace platform::hoststats
