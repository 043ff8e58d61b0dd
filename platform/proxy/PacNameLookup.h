#pragma once
// Name look-ups of a proxy auto-configuration script that the script's thread can give up on.
// getaddrinfo cannot be interrupted, so each look-up runs on a thread of its own and the caller
// waits for it only until its deadline or a stop; a look-up given up on finishes alone and its
// answer is dropped. At most kMaxInFlight look-ups run at once in the process, those given up on
// included: past them a look-up fails at once, so a script looping over names that no server
// answers piles up no threads.
//
//   PacNameLookup lookup(limits.resolver);
//   auto address = lookup.resolveIPv4("wpad.example", deadline);   // blocks until then at most
//   ... from another thread: lookup.stop();                         // the wait ends at once
//
// resolveIPv4 is called by one thread at a time; stop from any thread, before or during a
// look-up, and every later look-up fails at once too.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/proxy/PacLimits.h"

namespace platform::proxy {

class PacNameLookup {
public:
    static constexpr int kMaxInFlight = 8;

    // An empty resolver is getaddrinfo's first IPv4 address.
    explicit PacNameLookup(PacLimits::Resolver resolver = {});
    ~PacNameLookup();
    PacNameLookup(const PacNameLookup&) = delete;
    PacNameLookup& operator=(const PacNameLookup&) = delete;

    // The name's first IPv4 address; nothing when it has none, when no answer came before the
    // deadline, after stop, or while kMaxInFlight look-ups are under way.
    std::optional<std::string> resolveIPv4(const std::string& host, std::chrono::steady_clock::time_point deadline);
    void stop();

    // Look-ups under way in the process, those given up on included.
    static int inFlight();

private:
    struct Meeting;

    const PacLimits::Resolver m_resolver;
    // Shared with the look-up threads, which may outlive this object.
    const std::shared_ptr<Meeting> m_meeting;
};

}  // namespace platform::proxy
