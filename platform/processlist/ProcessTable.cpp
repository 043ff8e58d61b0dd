// Reads a process's status, image link and command line from procfs and lays them out as the
// system's process record and argument block.
#include "platform/processlist/ProcessTable.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/procfs/ImageLink.h"
#include "platform/procfs/KernelFile.h"
#include "platform/procfs/KeyValueText.h"

namespace platform::processlist {
namespace {

constexpr std::size_t kFallbackArgumentSize = 256 * 1024;

// A process that ends while its file is read fails the read (ESRCH): no entry then.
bool readWhole(const std::filesystem::path& file, std::string* out) {
    std::error_code ec;
    auto text = procfs::readKernelFile(file, ec);
    if (!text) {
        return false;
    }
    *out = std::move(*text);
    return true;
}

// An id of a "Uid:" or "Gid:" line, when it is one.
std::optional<std::uint32_t> idAt(const procfs::KeyValueText& status, std::string_view name, std::size_t index) {
    const auto id = status.number(name, index);
    return id && *id <= UINT32_MAX ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*id)) : std::nullopt;
}

}  // namespace

ProcessTable::ProcessTable(std::filesystem::path root) : m_root(std::move(root)) {}

std::filesystem::path ProcessTable::processFile(std::int32_t pid, const char* name) const {
    return procfs::processFilePath(m_root, pid, name);
}

std::optional<ProcessTable::Entry> ProcessTable::entry(std::int32_t pid) const {
    if (pid < 0) {
        return std::nullopt;
    }
    std::string status;
    if (!readWhole(processFile(pid, "status"), &status)) {
        return std::nullopt;
    }
    const procfs::KeyValueText fields(status);
    const auto parent = fields.number("PPid");
    const auto realUser = idAt(fields, "Uid", 0);
    const auto effectiveUser = idAt(fields, "Uid", 1);
    if (!parent || *parent > INT32_MAX || !realUser || !effectiveUser) {
        return std::nullopt;
    }
    Entry found;
    found.parentId = static_cast<std::int32_t>(*parent);
    found.realUserId = *realUser;
    found.effectiveUserId = *effectiveUser;
    found.realGroupId = idAt(fields, "Gid", 0).value_or(found.realGroupId);
    found.effectiveGroupId = idAt(fields, "Gid", 1).value_or(found.effectiveGroupId);
    return found;
}

std::optional<ProcessTable::AuditIdentity> ProcessTable::auditIdentity(std::int32_t pid) const {
    if (pid < 0) {
        return std::nullopt;
    }
    std::string loginUid;
    std::string sessionId;
    if (!readWhole(processFile(pid, "loginuid"), &loginUid) || !readWhole(processFile(pid, "sessionid"), &sessionId)) {
        return std::nullopt;
    }
    AuditIdentity identity;
    std::istringstream(loginUid) >> identity.auditUserId;
    std::istringstream(sessionId) >> identity.sessionId;
    return identity;
}

std::string ProcessTable::imagePath(std::int32_t pid) const {
    if (pid < 0) {
        return {};
    }
    std::error_code ec;
    auto target = procfs::readImageLink(processFile(pid, "exe"), ec);
    return target ? std::move(*target) : std::string();
}

std::size_t ProcessTable::maximumArgumentSize() {
    const long size = sysconf(_SC_ARG_MAX);
    return size > 0 ? static_cast<std::size_t>(size) : kFallbackArgumentSize;
}

std::optional<std::string> ProcessTable::commandLine(std::int32_t pid) const {
    std::string text;
    if (pid < 0 || !readWhole(processFile(pid, "cmdline"), &text)) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::vector<char>> ProcessTable::argumentBlock(std::int32_t pid) const {
    auto read = commandLine(pid);
    if (!read) {
        return std::nullopt;
    }
    std::string& commandLine = *read;
    std::int32_t count = 0;
    for (char c : commandLine) {
        count += c == '\0' ? 1 : 0;
    }
    if (!commandLine.empty() && commandLine.back() != '\0') {
        // A process that rewrote its arguments may leave the last one unterminated.
        commandLine.push_back('\0');
        ++count;
    }
    std::string path = imagePath(pid);
    if (path.empty()) {
        // Without the image link (another user's process), the name it was started by stands in.
        path = commandLine.substr(0, commandLine.find('\0'));
    }
    if (path.empty()) {
        // Neither image nor arguments: a process that has ended and is not yet reaped (or a
        // kernel thread), of which the system has no argument block either.
        return std::nullopt;
    }
    std::vector<char> block(sizeof count);
    std::memcpy(block.data(), &count, sizeof count);
    block.insert(block.end(), path.begin(), path.end());
    // The system pads the recorded path with NULs up to pointer alignment.
    block.push_back('\0');
    while (block.size() % sizeof(void*) != 0) {
        block.push_back('\0');
    }
    block.insert(block.end(), commandLine.begin(), commandLine.end());
    if (block.size() > maximumArgumentSize()) {
        block.resize(maximumArgumentSize());
    }
    return block;
}

}  // namespace platform::processlist
