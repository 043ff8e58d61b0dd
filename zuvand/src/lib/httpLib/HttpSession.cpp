/*
 * Anchors the abstract session's destructor and copies a session's revocation mode onto a request.
 */
#include "src/lib/httpLib/HttpSession.h"

namespace telemetry {

HttpSession::~HttpSession() = default;

void HttpSession::ApplySessionSslRevocationCheck(HttpRequest& request, SslRevocationCheckMode mode) {
    request.SetSslRevocationCheckMode(mode);
}

}  // namespace telemetry
