#pragma once
// Code-signature checks of program files against the code requirement fixed at build time
// (chained to the build's trust anchor, signed by the company that makes the system's programs).
// Verdicts are kept for the process by the identity of the program and signature files
// (platform/codesign/CachedCodeVerifier.h): an unchanged program is hashed once.
//
//   if (!telemetry::macos::CertUtils().VerifyCodesign(path)) refuse();
//
// A class without state, used through temporary objects; may run on any thread.

#include <optional>

#include "sarvik/base/PlatformString.h"

namespace telemetry::macos {

class CertUtils {
public:
    // True when the program file at path is signed as the build's code requirement demands.
    bool VerifyCodesign(const sarvik::PlatformString& path) const;

    // The running program's own entitlements as text. Programs here carry none: no value.
    std::optional<sarvik::PlatformString> Entitlements() const;
};

}  // namespace telemetry::macos
