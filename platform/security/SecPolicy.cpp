/*
 * Creates the three kinds of policy. Each creator sets the fields its kind does not use to false,
 * none or 0, so Equals can compare all four fields whatever the kind.
 */
#include "platform/security/SecPolicy.h"

namespace platform::security {

CFTypeID Policy::TypeID() {
    static const CFTypeID id = cf::RegisterTypeID("SecPolicy");
    return id;
}

bool Policy::Equals(const Object& other) const {
    const auto& theirs = static_cast<const Policy&>(other);
    return theirs.m_kind == m_kind && theirs.m_server == m_server && theirs.m_host == m_host &&
           theirs.m_revocationFlags == m_revocationFlags;
}

}  // namespace platform::security

using platform::security::Policy;

CFTypeID SecPolicyGetTypeID() {
    return Policy::TypeID();
}

SecPolicyRef SecPolicyCreateBasicX509() {
    return platform::cf::Object::Create<Policy>(Policy::Kind::kBasic, false, std::nullopt, 0);
}

SecPolicyRef SecPolicyCreateSSL(Boolean server, CFStringRef hostname) {
    std::optional<std::string> host;
    // An empty name is stored as no name, so policies made with a null and with an empty host name
    // are equal.
    if (hostname != nullptr && !hostname->Utf8().empty()) {
        host = hostname->Utf8();
    }
    return platform::cf::Object::Create<Policy>(Policy::Kind::kSsl, server != 0, std::move(host), 0);
}

SecPolicyRef SecPolicyCreateRevocation(CFOptionFlags revocationFlags) {
    // The mask is 1 | 2 = 3. Flags of 8 hold no method bit and become 11, while flags of 1 stay 1
    // and leave CRLs out.
    if ((revocationFlags & kSecRevocationUseAnyAvailableMethod) == 0) {
        revocationFlags |= kSecRevocationUseAnyAvailableMethod;
    }
    return platform::cf::Object::Create<Policy>(Policy::Kind::kRevocation, false, std::nullopt, revocationFlags);
}
