#pragma once
// The bounds of one proxy auto-configuration script's download and run, and the two seams of its
// host functions: the clock of the date and time helpers, and name resolution.
//
//   PacLimits limits;
//   limits.scriptTimeout = std::chrono::seconds(2);
//   CFRunLoopSourceRef source = ExecuteProxyAutoConfigurationURL(script, target, done, &client, limits);
//
// A plain value; copy freely.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform::proxy {

struct PacLimits {
    // Milliseconds since the epoch.
    using Clock = std::function<std::int64_t()>;
    // A name's first IPv4 address, or nothing; it may block as long as it likes.
    using Resolver = std::function<std::optional<std::string>(const std::string& host)>;

    std::size_t maxScriptBytes = 1024 * 1024;
    std::chrono::milliseconds downloadTimeout{30000};
    std::chrono::milliseconds scriptTimeout{10000};
    // The interpreter's heap: an allocation past it fails, and with it the script. A script needs
    // a small part of it; a structure filling it still takes the collector, which no time limit
    // interrupts, well under a second to mark.
    std::size_t maxHeapBytes = 16 * 1024 * 1024;
    // One name look-up, within what is left of the script's time.
    std::chrono::milliseconds lookupTimeout{5000};
    // Empty: the system clock.
    Clock clock;
    // Empty: getaddrinfo.
    Resolver resolver;
};

}  // namespace platform::proxy
