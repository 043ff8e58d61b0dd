// Reads a process's status, image link and command line from procfs and lays them out as the
// system's process record and argument block.
#include "platform/processlist/ProcessTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <system_error>
#include <utility>

namespace platform::processlist {
namespace {

constexpr std::size_t kFallbackArgumentSize = 256 * 1024;

// Plain reads: a process that ends while its file is read fails the read (ESRCH), which the
// stream library would raise as an exception.
bool readWhole(const std::filesystem::path& file, std::string* out) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    out->clear();
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        out->append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return got == 0;
}

}  // namespace

ProcessTable::ProcessTable(std::filesystem::path root) : m_root(std::move(root)) {}

std::filesystem::path ProcessTable::processFile(std::int32_t pid, const char* name) const {
    return m_root / std::to_string(pid) / name;
}

std::optional<ProcessTable::Entry> ProcessTable::entry(std::int32_t pid) const {
    if (pid < 0) {
        return std::nullopt;
    }
    std::string status;
    if (!readWhole(processFile(pid, "status"), &status)) {
        return std::nullopt;
    }
    Entry found;
    bool haveParent = false;
    bool haveUids = false;
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "PPid:") {
            haveParent = static_cast<bool>(fields >> found.parentId);
        } else if (key == "Uid:") {
            haveUids = static_cast<bool>(fields >> found.realUserId >> found.effectiveUserId);
        } else if (key == "Gid:") {
            fields >> found.realGroupId >> found.effectiveGroupId;
        }
    }
    if (!haveParent || !haveUids) {
        return std::nullopt;
    }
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
    auto target = std::filesystem::read_symlink(processFile(pid, "exe"), ec);
    return ec ? std::string() : target.string();
}

std::size_t ProcessTable::maximumArgumentSize() {
    const long size = sysconf(_SC_ARG_MAX);
    return size > 0 ? static_cast<std::size_t>(size) : kFallbackArgumentSize;
}

std::optional<std::vector<char>> ProcessTable::argumentBlock(std::int32_t pid) const {
    if (pid < 0) {
        return std::nullopt;
    }
    std::string commandLine;
    if (!readWhole(processFile(pid, "cmdline"), &commandLine)) {
        return std::nullopt;
    }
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
