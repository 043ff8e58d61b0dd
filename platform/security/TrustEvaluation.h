#pragma once
// The trust decision itself, over OpenSSL: the chain from the first certificate (the leaf, the
// others helping as intermediates) to an anchor of the trust settings, the validity dates, the
// purpose and host name of an SSL policy and the revocation policy's check.
//
//   TrustEvaluation evaluation(TrustSettings::current());
//   evaluation.setSsl(true, "localhost");
//   evaluation.setRevocation(kSecRevocationUseAnyAvailableMethod, {stapledResponse});
//   TrustVerdict verdict = evaluation.evaluate(certificates);
//
// A host that is an IP address (an IPv6 one with or without brackets) is matched against the
// certificate's IP addresses. One object
// per evaluation, on one thread.

#include <optional>
#include <string>
#include <vector>

#include "platform/plist/CFPropertyList.h"
#include "platform/security/OpenSslHandles.h"
#include "platform/security/TrustSettings.h"
#include "platform/security/TrustVerdict.h"

namespace platform::security {

class TrustEvaluation {
public:
    explicit TrustEvaluation(TrustSettings settings) : m_settings(std::move(settings)) {}

    // An empty host checks no name.
    void setSsl(bool server, std::string host);
    void setRevocation(CFOptionFlags flags, std::vector<std::string> ocspResponses);

    TrustVerdict evaluate(const std::vector<X509*>& certificates);

private:
    X509StorePtr makeAnchorStore() const;

    TrustSettings m_settings;
    std::optional<bool> m_sslServer;
    std::string m_host;
    std::optional<CFOptionFlags> m_revocationFlags;
    std::vector<std::string> m_ocspResponses;
};

}  // namespace platform::security
