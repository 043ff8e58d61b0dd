/*
 * Answers signature checks through the built-in verifier; an empty path, an absent verifier and a
 * status other than Valid all count as not signed.
 */
#include "src/lib/macos/utils/CertUtils.h"

#include "platform/codesign/CachedCodeVerifier.h"

namespace telemetry::macos {

bool CertUtils::VerifyCodesign(const sarvik::PlatformString& path) const {
    using namespace platform::codesign;
    if (path.empty()) {
        return false;
    }
    const CachedCodeVerifier* verifier = CachedCodeVerifier::builtin();
    const std::filesystem::path program(static_cast<const std::string&>(path));
    return verifier != nullptr && verifier->check(program) == CodeSignStatus::Valid;
}

std::optional<sarvik::PlatformString> CertUtils::Entitlements() const {
    return std::nullopt;
}

}  // namespace telemetry::macos
