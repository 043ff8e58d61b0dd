#pragma once
// The host functions a proxy auto-configuration script can reach, and nothing else: name
// resolution (dnsResolve: the first IPv4 address getaddrinfo gives, or null), this host's
// address (myIpAddress: the IPv4 address outgoing traffic would leave from, "127.0.0.1" when
// there is none) and the engine's clock (__pacNow: milliseconds since the epoch, for the date
// and time helpers).
//
//   PacNativeFunctions::Register(context, &clock);   // before the helper script runs
//
// The clock must outlive the context. Name look-ups block the script's thread while they run.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct duk_hthread;

namespace platform::proxy {

class PacNativeFunctions {
public:
    using Clock = std::function<std::int64_t()>;

    static void Register(duk_hthread* context, const Clock* clock);

    // The functions' own logic, apart from the engine.
    static std::optional<std::string> ResolveIPv4(const std::string& host);
    static std::string LocalIPv4Address();
};

}  // namespace platform::proxy
