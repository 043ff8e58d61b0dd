// Reads of "/proc" happen outside the lock, so a source's look-up never waits on one.
#include "platform/bsm/ConnectorProcessTable.h"

#include <sys/stat.h>

#include "platform/procfs/KernelFile.h"

namespace platform::bsm {

namespace {
// Stands for an id that was not read. Root's id is 0, so a failed read must not leave 0 behind.
constexpr std::uint32_t kUnset = 0xFFFFFFFF;
}  // namespace

// The base class takes its copy of `root` before the member moves from it, since bases are
// initialised first.
ConnectorProcessTable::ConnectorProcessTable(std::filesystem::path root)
    : ProcessTable(root), m_root(std::move(root)) {}

// Kept ids also answer for a retained exited process. A parentId of -1 sends the whole look-up to
// the base class, not just the parent.
std::optional<ConnectorProcessTable::Entry> ConnectorProcessTable::entry(std::int32_t pid) const {
    if (const auto facts = kept(pid); facts && facts->ids.parentId != -1) {
        return facts->ids;
    }
    return ProcessTable::entry(pid);
}

std::string ConnectorProcessTable::imagePath(std::int32_t pid) const {
    // execed() can keep an empty path for a process seen before; such a path counts as not known.
    if (const auto facts = kept(pid); facts && !facts->imagePath.empty()) {
        return facts->imagePath;
    }
    return ProcessTable::imagePath(pid);
}

ConnectorProcessTable::Facts ConnectorProcessTable::subject(std::int32_t pid) {
    if (auto facts = kept(pid)) {
        return *facts;
    }
    Facts read = readFacts(pid);
    // When the ids could not be read, nothing is kept, so the next event of this pid tries again
    // instead of finding unset ids.
    if (read.ids.effectiveUserId != kUnset) {
        keep(pid, read);
    }
    return read;
}

ConnectorProcessTable::Facts ConnectorProcessTable::forked(std::int32_t parent, std::int32_t child) {
    // Asked before subject(), which may keep the parent and make it look seen. A parent read just
    // now needs no second read of its audit identity.
    const bool seen = kept(parent).has_value();
    Facts facts = subject(parent);
    if (seen && facts.audit.auditUserId == kUnset && facts.ids.effectiveUserId == 0) {
        if (const auto audit = auditIdentity(parent); audit && audit->auditUserId != kUnset) {
            facts.audit = *audit;
            refresh(parent, facts);
        }
    }
    Facts childFacts = facts;
    childFacts.ids.parentId = parent;
    // Replaces what a former process of this id left, its exit number included. keep() takes
    // m_mutex itself, so it runs before the lock below.
    keep(child, childFacts);
    thread::MutexLock lock(m_mutex);
    m_children[parent].insert(child);
    return facts;
}

ConnectorProcessTable::Facts ConnectorProcessTable::execed(std::int32_t pid, const std::string& image) {
    const bool seen = kept(pid).has_value();
    Facts facts = subject(pid);
    // subject() has just read this process after its exec, so its facts already describe the new
    // image.
    if (!seen && image.empty()) {
        return facts;
    }
    // A process first seen at its exec was read after it, but its exec-open named the program.
    facts.imagePath = image;
    // The whole entry is replaced, parent included; if the read fails, the ids from before the
    // exec stay.
    if (seen && imageSetsIds(pid)) {
        if (const auto read = ProcessTable::entry(pid)) {
            facts.ids = *read;
        }
    }
    // refresh() and not keep(), so that an exit number is left alone and a process whose ids could
    // not be read is not added.
    refresh(pid, facts);
    return facts;
}

void ConnectorProcessTable::userIdsChanged(std::int32_t pid, std::uint32_t real, std::uint32_t effective) {
    thread::MutexLock lock(m_mutex);
    // A process not kept needs no change here: its first subject() reads the ids from "/proc".
    if (const auto found = m_processes.find(pid); found != m_processes.end()) {
        found->second.facts.ids.realUserId = real;
        found->second.facts.ids.effectiveUserId = effective;
    }
}

void ConnectorProcessTable::groupIdsChanged(std::int32_t pid, std::uint32_t real, std::uint32_t effective) {
    thread::MutexLock lock(m_mutex);
    if (const auto found = m_processes.find(pid); found != m_processes.end()) {
        found->second.facts.ids.realGroupId = real;
        found->second.facts.ids.effectiveGroupId = effective;
    }
}

void ConnectorProcessTable::exited(std::int32_t pid) {
    thread::MutexLock lock(m_mutex);
    // Its children have another parent now, which only "/proc" knows.
    if (const auto children = m_children.find(pid); children != m_children.end()) {
        for (const std::int32_t child : children->second) {
            // A child's id may by now belong to a process of another parent, and an exited child
            // keeps the parent it had, so both are checked.
            if (const auto found = m_processes.find(child);
                found != m_processes.end() && found->second.exit == 0 && found->second.facts.ids.parentId == pid) {
                found->second.facts.ids.parentId = -1;
            }
        }
        m_children.erase(children);
    }
    const auto found = m_processes.find(pid);
    if (found == m_processes.end()) {
        return;
    }
    // Without this the set of a long-lived parent would grow with every child it ever forked.
    if (const auto siblings = m_children.find(found->second.facts.ids.parentId); siblings != m_children.end()) {
        siblings->second.erase(pid);
    }
    found->second.exit = ++m_exitCount;
    m_exits.emplace_back(pid, found->second.exit);
    // The number tells whether the entry is still the one that exited. If pid 50 exits as number
    // 1, is forked anew and exits as number 9, taking (50, 1) off the queue leaves the entry until
    // (50, 9) comes up.
    if (m_exits.size() > kRetainedExits) {
        const auto [oldest, number] = m_exits.front();
        m_exits.pop_front();
        if (const auto retained = m_processes.find(oldest);
            retained != m_processes.end() && retained->second.exit == number) {
            m_processes.erase(retained);
        }
    }
}

void ConnectorProcessTable::forgetAll() {
    thread::MutexLock lock(m_mutex);
    m_processes.clear();
    m_children.clear();
    m_exits.clear();
}

ConnectorProcessTable::Facts ConnectorProcessTable::readFacts(std::int32_t pid) const {
    Facts facts;
    facts.ids.effectiveUserId = facts.ids.realUserId = kUnset;
    facts.ids.effectiveGroupId = facts.ids.realGroupId = kUnset;
    if (const auto read = ProcessTable::entry(pid)) {
        facts.ids = *read;
    }
    if (const auto audit = auditIdentity(pid)) {
        facts.audit = *audit;
    }
    facts.imagePath = ProcessTable::imagePath(pid);
    return facts;
}

bool ConnectorProcessTable::imageSetsIds(std::int32_t pid) const {
    struct stat facts {};
    // stat() follows the "exe" link to the program's file, and either bit is enough: mode 04755
    // has the user one. A failed stat() counts as no bit set.
    return ::stat(procfs::processFilePath(m_root, pid, "exe").c_str(), &facts) == 0 &&
           (facts.st_mode & (S_ISUID | S_ISGID)) != 0;
}

std::optional<ConnectorProcessTable::Facts> ConnectorProcessTable::kept(std::int32_t pid) const {
    thread::MutexLock lock(m_mutex);
    const auto found = m_processes.find(pid);
    if (found == m_processes.end()) {
        return std::nullopt;
    }
    return found->second.facts;
}

void ConnectorProcessTable::keep(std::int32_t pid, const Facts& facts) {
    thread::MutexLock lock(m_mutex);
    m_processes.insert_or_assign(pid, Kept{facts, 0});
}

void ConnectorProcessTable::refresh(std::int32_t pid, const Facts& facts) {
    thread::MutexLock lock(m_mutex);
    if (const auto found = m_processes.find(pid); found != m_processes.end()) {
        found->second.facts = facts;
    }
}

}  // namespace platform::bsm
