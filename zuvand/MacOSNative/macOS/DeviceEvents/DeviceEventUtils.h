#pragma once
// When the machine last booted and when it was last shut down, for a host to ask at any moment:
// both come from the login accounting log, read newest first, and stop at the first record of
// the wanted type.
//
//   macosnative::DeviceEventUtils utils;              // the machine's own log
//   std::uint64_t bootMs = 0;
//   if (utils.getBootTime(&bootMs)) { ... }           // milliseconds since 1970, UTC
//
// Keeps no state but the log's path; each call opens its own reader, so calls may run on any
// thread at once.

#include <cstdint>
#include <filesystem>

#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

class DeviceEventUtils : public NativeObject {
public:
    static constexpr const char* kDefaultLog = "/var/log/wtmp";

    explicit DeviceEventUtils(std::filesystem::path log = kDefaultLog);

    // True when a boot record was found; `out` always receives the time (0 when none).
    bool getBootTime(std::uint64_t* out) const;
    // True when a shutdown record was found; `out` always receives the time (0 when none).
    bool getShutdownTime(std::uint64_t* out) const;

private:
    bool newestTimeOf(int type, std::uint64_t* out) const;

    std::filesystem::path m_log;
};

class ClassRegistry;
// DeviceEventUtils (optional text "wtmp": the login accounting log to read).
void registerDeviceEventsClasses(ClassRegistry& registry);

}  // namespace macosnative
