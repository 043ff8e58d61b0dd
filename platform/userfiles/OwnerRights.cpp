// setfsuid and setfsgid answer the previous id whether or not they changed it: each change is
// read back to learn whether it took.
#include "platform/userfiles/OwnerRights.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::userfiles {
namespace {

constexpr auto kQuery = static_cast<uid_t>(-1);

uid_t fileSystemUser() {
    return static_cast<uid_t>(::setfsuid(kQuery));
}

gid_t fileSystemGroup() {
    return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
}

// The C library's setgroups changes every thread of the process; the system call, this one.
bool setThreadGroups(const std::vector<gid_t>& groups) {
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

std::vector<gid_t> threadGroups() {
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) != count) {
        groups.clear();
    }
    return groups;
}

}  // namespace

OwnerRights::OwnerRights(const Owner& owner) : m_savedUser(fileSystemUser()), m_savedGroup(fileSystemGroup()) {
    if (m_savedUser == owner.uid && m_savedUser != 0) {
        m_inEffect = true;  // the owner already
        return;
    }
    m_savedGroups = threadGroups();
    if (!setThreadGroups({})) {
        return;
    }
    m_changed = true;
    ::setfsgid(owner.gid);
    ::setfsuid(owner.uid);
    m_inEffect = fileSystemUser() == owner.uid && fileSystemGroup() == owner.gid;
}

OwnerRights::~OwnerRights() {
    if (!m_changed) {
        return;
    }
    ::setfsuid(m_savedUser);
    ::setfsgid(m_savedGroup);
    setThreadGroups(m_savedGroups);
}

}  // namespace platform::userfiles
