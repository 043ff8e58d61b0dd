#pragma once
// Policies a trust evaluation applies: the SSL policy (purpose and host name), the revocation
// policy (which sources to consult and whether a positive answer is required) and the basic
// X.509 policy (the chain alone).
//
//   SecPolicyRef ssl = SecPolicyCreateSSL(true, host);          // host may be null: no name check
//   SecPolicyRef revocation = SecPolicyCreateRevocation(kSecRevocationUseAnyAvailableMethod);
//
// Immutable; any thread.

#include <optional>
#include <string>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"
#include "platform/cf/CFString.h"
#include "platform/plist/CFPropertyList.h"

inline constexpr CFOptionFlags kSecRevocationOCSPMethod = 1;
inline constexpr CFOptionFlags kSecRevocationCRLMethod = 2;
inline constexpr CFOptionFlags kSecRevocationPreferCRL = 4;
inline constexpr CFOptionFlags kSecRevocationRequirePositiveResponse = 8;
inline constexpr CFOptionFlags kSecRevocationNetworkAccessDisabled = 16;
inline constexpr CFOptionFlags kSecRevocationUseAnyAvailableMethod = kSecRevocationOCSPMethod | kSecRevocationCRLMethod;

namespace platform::security {

class Policy final : public cf::Object {
public:
    enum class Kind { kBasic, kSsl, kRevocation };

    Policy(Kind kind, bool server, std::optional<std::string> host, CFOptionFlags revocationFlags)
        : m_kind(kind), m_server(server), m_host(std::move(host)), m_revocationFlags(revocationFlags) {}

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override;

    Kind GetKind() const noexcept { return m_kind; }
    bool Server() const noexcept { return m_server; }
    // The name the server's certificate must hold; none (or empty) for no name check.
    const std::optional<std::string>& Host() const noexcept { return m_host; }
    CFOptionFlags RevocationFlags() const noexcept { return m_revocationFlags; }

private:
    Kind m_kind;
    bool m_server;
    std::optional<std::string> m_host;
    CFOptionFlags m_revocationFlags;
};

}  // namespace platform::security

using SecPolicyRef = const platform::security::Policy*;

CFTypeID SecPolicyGetTypeID();
SecPolicyRef SecPolicyCreateBasicX509();
// For a server (`server` true) the leaf must be meant for TLS servers and hold the host name;
// for a client, for TLS clients. An empty or null host name checks no name.
SecPolicyRef SecPolicyCreateSSL(Boolean server, CFStringRef hostname);
// Flags of kSecRevocation...; without a method bit both methods are consulted.
SecPolicyRef SecPolicyCreateRevocation(CFOptionFlags revocationFlags);
