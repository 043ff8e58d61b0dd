/*
 * Walks a record's tokens and gathers them in an AuthEvent local to the call, so nothing carries
 * over from one consume to the next, and the handler runs inside the walk.
 */
#include "MacOSNative/macOS/UserEvents/AuthAuditRecords.h"

#include <optional>
#include <utility>

#include "platform/bsm/BsmToken.h"

namespace macosnative {

namespace bsm = platform::bsm;

AuthAuditRecords::AuthAuditRecords(Handler handler) : m_handler(std::move(handler)) {}

bool AuthAuditRecords::shouldProcessRecord(std::uint16_t type) {
    return type == bsm::kEventUserAuthentication;
}

void AuthAuditRecords::consume(const std::vector<std::uint8_t>& record) {
    std::optional<AuthEvent> current;
    bsm::walkTokens(record, [&](const bsm::Token& token) {
        // The check comes with the token after the header: a record of type 23 ends the walk
        // there, before its trailer could reach the handler.
        if (current && !shouldProcessRecord(current->type)) {
            return false;
        }
        if (bsm::isHeader(token.id)) {
            current.emplace();
            current->type = token.header.eventType;
        } else if (!current) {
            // Tokens ahead of a header belong to no event and are passed over.
            return true;
        } else if (bsm::isSubject(token.id)) {
            current->pid = static_cast<std::int32_t>(token.subject.pid);
            current->uid = token.subject.effectiveUserId;
            current->ruid = token.subject.realUserId;
            current->sid = token.subject.sessionId;
        } else if (token.id == bsm::kReturn32) {
            current->result = static_cast<std::uint32_t>(token.returnValue);
        } else if (token.id == bsm::kText) {
            current->text = token.text;
        } else if (token.id == bsm::kTrailer) {
            m_handler(*current);
            // Closes the event, so later tokens wait for a new header.
            current.reset();
        }
        return true;
    });
}

}  // namespace macosnative
