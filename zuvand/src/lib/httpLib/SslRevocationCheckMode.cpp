/*
 * Maps a settings text to a revocation mode, ignoring case.
 */
#include "src/lib/httpLib/SslRevocationCheckMode.h"

#include "sarvik/base/PlatformStringCaseInsensitive.h"

namespace telemetry {

SslRevocationCheckMode SslRevocationCheckModeFromString(const sarvik::PlatformString& text) {
    if (sarvik::PlatformStringCaseInsensitiveEquals(text, "off")) {
        return SslRevocationCheckMode::Off;
    }
    if (sarvik::PlatformStringCaseInsensitiveEquals(text, "hard-fail")) {
        return SslRevocationCheckMode::HardFail;
    }
    // "soft-fail" has no test of its own: it lands here along with empty or misspelt texts.
    return SslRevocationCheckMode::SoftFail;
}

}  // namespace telemetry
