#include "src/lib/macos/utils/CertUtils.h"

#include "platform/codesign/BuildSettings.h"
#include "platform/codesign/CodeVerifier.h"

namespace telemetry::macos {

bool CertUtils::VerifyCodesign(const sarvik::PlatformString& path) const {
    using namespace platform::codesign;
    if (path.empty()) {
        return false;
    }
    auto anchor = TrustAnchor::Builtin();
    const auto requirement = CodeRequirement::Parse(BuiltinRequirementText());
    if (!anchor || !requirement) {
        return false;
    }
    const std::filesystem::path program(static_cast<const std::string&>(path));
    return CodeVerifier(std::move(*anchor)).Check(program, *requirement) == CodeSignStatus::Valid;
}

std::optional<sarvik::PlatformString> CertUtils::Entitlements() const {
    return std::nullopt;
}

}  // namespace telemetry::macos
