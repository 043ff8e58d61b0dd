#pragma once
// What the device service makes of a token request's signature: the string to sign rebuilt from
// the headers and the URL the server received, signed with the agent's key, and compared with
// the signature after the device identifier in "Authorization".
//
//   if (CheckTokenRequest(request, key) == SignatureCheck::Bad) return Refusal(...);
//
// Stateless.

#include <optional>
#include <string>

#include "src/lib/httpLib/testing/HttpTestMessage.h"

namespace device_service {

enum class SignatureCheck { Good, Bad, Unchecked };

// Unchecked without a key.
SignatureCheck CheckTokenRequest(const telemetry::testing::ReceivedHttpRequest& request,
                                 const std::optional<std::string>& key);

const char* SignatureCheckName(SignatureCheck check);

}  // namespace device_service
