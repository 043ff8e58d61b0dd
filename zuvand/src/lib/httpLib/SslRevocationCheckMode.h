#pragma once
// The revocation check mode from its settings text.
//
//   SslRevocationCheckModeFromString("Hard-Fail");   // HardFail
//   SslRevocationCheckModeFromString("none");        // SoftFail: anything unknown checks softly

#include "sarvik/base/PlatformString.h"
#include "src/lib/httpLib/HttpTypes.h"

namespace telemetry {

SslRevocationCheckMode SslRevocationCheckModeFromString(const sarvik::PlatformString& text);

}  // namespace telemetry
