// The token walk of one record: the header opens a Process, the body tokens fill it according to
// the event type, the trailer completes it.
#include "MacOSNative/macOS/ProcessEvents/ProcessAuditRecords.h"

#include <utility>

#include "platform/bsm/BsmToken.h"
#include "platform/cf/Utf8.h"
#include "platform/userfiles/Folder.h"
#include "platform/userfiles/Refusal.h"

namespace macosnative {

namespace bsm = platform::bsm;

namespace {

// A device path stands for the program, whose first argument names it. On Linux "/dev/shm" holds
// programs anyone can run, and the path the kernel gives is the file's own, with no link in it:
// such a path is kept, also when its file is gone or lies where it is not looked at without
// waiting; a path through a link, or of a device, is not.
bool namesNoProgram(const std::string& path) {
    if (path.rfind("/dev/", 0) != 0) {
        return false;
    }
    const std::filesystem::path name(path);
    std::error_code error;
    const auto folder = platform::userfiles::Folder::open(name.parent_path(), error);
    if (!folder) {
        return error == platform::userfiles::Refusal::symbolicLink || error == platform::userfiles::Refusal::notFolder;
    }
    const auto kind = folder->kindOf(name.filename().string(), error);
    return kind && *kind != platform::userfiles::EntryKind::file;
}

}  // namespace

ProcessAuditRecords::ProcessAuditRecords(std::shared_ptr<const platform::processlist::ProcessTable> table,
                                         Handler started, Handler ended)
    : m_table(std::move(table)), m_started(std::move(started)), m_ended(std::move(ended)) {}

bool ProcessAuditRecords::shouldProcessRecord(std::uint16_t type) {
    return type == bsm::kEventExit || type == bsm::kEventFork || type == bsm::kEventExec || type == bsm::kEventExecve ||
           type == bsm::kEventPosixSpawn;
}

void ProcessAuditRecords::consume(const std::vector<std::uint8_t>& record) {
    std::optional<Process> current;
    bsm::walkTokens(record, [&](const bsm::Token& token) {
        if (current && !shouldProcessRecord(current->type)) {
            return false;
        }
        if (bsm::isHeader(token.id)) {
            current.emplace(m_table);
            current->type = token.header.eventType;
        } else if (!current) {
            return true;
        } else if (token.id == bsm::kPath) {
            current->path = token.text;
        } else if (token.id == bsm::kArgument32 || token.id == bsm::kArgument64) {
            if (current->type == bsm::kEventPosixSpawn || current->type == bsm::kEventFork) {
                current->pid = static_cast<std::int32_t>(static_cast<std::uint32_t>(token.argumentValue));
                if (current->type == bsm::kEventFork) {
                    current->pathFromPid();
                }
            }
        } else if (bsm::isSubject(token.id)) {
            const auto subjectPid = static_cast<std::int32_t>(token.subject.pid);
            if ((current->type == bsm::kEventPosixSpawn && current->pid != -1) || current->type == bsm::kEventFork) {
                current->ppid = subjectPid;
            } else {
                current->pid = subjectPid;
                current->ppid = Process::getParentID(subjectPid, *m_table);
            }
            current->uid = token.subject.effectiveUserId;
            current->ruid = token.subject.realUserId;
            current->sid = token.subject.sessionId;
        } else if (token.id == bsm::kExecArguments) {
            for (const auto& argument : token.arguments) {
                if (platform::cf::utf8::Utf16Length(argument)) {
                    current->arguments.push_back(argument);
                }
            }
        } else if (token.id == bsm::kExit) {
            current->exit = token.exitStatus;
        } else if (token.id == bsm::kTrailer) {
            if (shouldProcessRecord(current->type)) {
                finish(*current);
            }
            current.reset();
        }
        return true;
    });
}

void ProcessAuditRecords::finish(Process& process) {
    if (process.type == bsm::kEventExit) {
        m_ended(process);
        return;
    }
    // A wrapper that exec'd its program since shows that program: the pump's record names the
    // wrapper's own.
    if (process.type == bsm::kEventFork || !m_table->recordsNameTheirImages() || !process.path ||
        process.path->empty()) {
        process.pathFromPid();
    }
    if ((!process.path || process.path->empty() || namesNoProgram(*process.path)) && !process.arguments.empty()) {
        process.path = process.arguments.front();
    }
    if (process.type == bsm::kEventFork) {
        m_lastFork = process;
    } else if (process.ppid == -1 && m_lastFork && m_lastFork->pid == process.pid) {
        process.ppid = m_lastFork->ppid;
    }
    m_started(process);
}

}  // namespace macosnative
