#pragma once
// The host functions a proxy auto-configuration script can reach, and nothing else: name
// resolution (dnsResolve: the first IPv4 address of the name, or null), this host's address
// (myIpAddress: the IPv4 address outgoing traffic would leave from, "127.0.0.1" when there is
// none) and the engine's clock (__pacNow: milliseconds since the epoch, for the date and time
// helpers). Each first asks the running engine whether the script must stop (its time is up, or
// it was cancelled) and then throws instead of working, so a script that does little but call
// them stops as soon as one that computes; a name look-up waits no longer than its own budget
// and what is left of the script's time, and a cancel ends it at once.
//
//   PacNativeFunctions::install(context);   // on the context of a PacScriptEngine's call
//
// Only a PacScriptEngine's heap can run them: they reach the engine through it.

#include <functional>
#include <optional>
#include <string>

struct duk_hthread;

namespace platform::proxy {

class PacNativeFunctions {
public:
    static void install(duk_hthread* context);

    // The functions' own logic, apart from the engine: getaddrinfo's first IPv4 address, and
    // this host's address, its name resolved through `resolve` when no route gives one.
    static std::optional<std::string> resolveIPv4(const std::string& host);
    static std::string localIPv4Address(
        const std::function<std::optional<std::string>(const std::string&)>& resolve = &resolveIPv4);
};

}  // namespace platform::proxy
