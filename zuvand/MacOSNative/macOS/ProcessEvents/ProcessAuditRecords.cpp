// The token walk of one record: the header opens a Process, the body tokens fill it according to
// the event type, the trailer completes it.
#include "MacOSNative/macOS/ProcessEvents/ProcessAuditRecords.h"

#include <utility>

#include "platform/bsm/BsmToken.h"
#include "platform/cf/Utf8.h"

namespace macosnative {

namespace bsm = platform::bsm;

ProcessAuditRecords::ProcessAuditRecords(std::shared_ptr<const platform::processlist::ProcessTable> table,
                                         Handler started, Handler ended)
    : m_table(std::move(table)), m_started(std::move(started)), m_ended(std::move(ended)) {}

bool ProcessAuditRecords::shouldProcessRecord(std::uint16_t type) {
    return type == bsm::kEventExit || type == bsm::kEventFork || type == bsm::kEventExec || type == bsm::kEventExecve ||
           type == bsm::kEventPosixSpawn;
}

void ProcessAuditRecords::consume(const std::vector<std::uint8_t>& record) {
    std::optional<Process> current;
    std::size_t offset = 0;
    while (offset < record.size()) {
        if (current && !shouldProcessRecord(current->type)) {
            return;
        }
        const auto token = bsm::fetchToken(record.data() + offset, record.size() - offset);
        if (!token) {
            return;
        }
        offset += token->length;
        switch (token->id) {
            case bsm::kHeader32:
            case bsm::kHeader64:
            case bsm::kHeader32Ex:
            case bsm::kHeader64Ex:
                current.emplace(m_table);
                current->type = token->header.eventType;
                break;
            case bsm::kPath:
                if (current) {
                    current->path = token->text;
                }
                break;
            case bsm::kArgument32:
            case bsm::kArgument64:
                if (current && (current->type == bsm::kEventPosixSpawn || current->type == bsm::kEventFork)) {
                    current->pid = static_cast<std::int32_t>(static_cast<std::uint32_t>(token->argumentValue));
                    if (current->type == bsm::kEventFork) {
                        current->pathFromPid();
                    }
                }
                break;
            case bsm::kSubject32:
            case bsm::kSubject64:
            case bsm::kSubject32Ex:
            case bsm::kSubject64Ex:
                if (current) {
                    const auto subjectPid = static_cast<std::int32_t>(token->subject.pid);
                    if ((current->type == bsm::kEventPosixSpawn && current->pid != -1) ||
                        current->type == bsm::kEventFork) {
                        current->ppid = subjectPid;
                    } else {
                        current->pid = subjectPid;
                        current->ppid = Process::getParentID(subjectPid, *m_table);
                    }
                    current->uid = token->subject.effectiveUserId;
                    current->ruid = token->subject.realUserId;
                    current->sid = token->subject.sessionId;
                }
                break;
            case bsm::kExecArguments:
                if (current) {
                    for (const auto& argument : token->arguments) {
                        if (platform::cf::utf8::Utf16Length(argument)) {
                            current->arguments.push_back(argument);
                        }
                    }
                }
                break;
            case bsm::kExit:
                if (current) {
                    current->exit = token->exitStatus;
                }
                break;
            case bsm::kTrailer:
                if (current && shouldProcessRecord(current->type)) {
                    finish(*current);
                }
                current.reset();
                break;
            default:
                break;
        }
    }
}

void ProcessAuditRecords::finish(Process& process) {
    if (process.type == bsm::kEventExit) {
        m_ended(process);
        return;
    }
    process.pathFromPid();
    if ((!process.path || process.path->empty() || process.path->rfind("/dev/", 0) == 0) &&
        !process.arguments.empty()) {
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
