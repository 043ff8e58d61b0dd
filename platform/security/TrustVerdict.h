#pragma once
// The outcome of a trust evaluation: a status code (errSecSuccess when trusted) and, for a
// refusal, what was refused ("localhost: ...").

#include <string>

#include "platform/security/SecBase.h"

namespace platform::security {

struct TrustVerdict {
    OSStatus status = errSecSuccess;
    std::string detail;

    bool trusted() const { return status == errSecSuccess; }
};

}  // namespace platform::security
