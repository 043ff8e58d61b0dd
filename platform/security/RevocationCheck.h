#pragma once
// Whether any certificate of a verified chain is revoked, from the CRLs of a folder and from OCSP
// responses the caller has (a server's stapled response).
//
//   RevocationCheck check(settings.crlFolder, responses, anchors);
//   TrustVerdict verdict = check.check(chain, kSecRevocationUseAnyAvailableMethod);
//
// A CRL counts when its issuer is the certificate's issuer, its signature is the issuer's and it
// is current; an OCSP response counts for a certificate when it names it and is current, and it
// must be signed by the certificate's issuer or a responder the issuer delegated to (a response
// that cannot be read or whose signature fails refuses the chain). A certificate found revoked
// refuses the chain; with kSecRevocationRequirePositiveResponse every certificate below the
// anchor needs a good answer. One object per evaluation, on one thread.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/plist/CFPropertyList.h"
#include "platform/security/OpenSslHandles.h"
#include "platform/security/TrustVerdict.h"

namespace platform::security {

class RevocationCheck {
public:
    RevocationCheck(const std::filesystem::path& crlFolder, std::vector<std::string> ocspResponses,
                    X509_STORE* anchors);

    // `chain`: leaf first, anchor last, as the chain verification built it.
    TrustVerdict check(STACK_OF(X509) * chain, CFOptionFlags flags);

private:
    enum class Answer { kNone, kGood, kRevoked };

    Answer fromCrls(X509* certificate, X509* issuer) const;
    // kNone also for a response about another certificate or out of date; false when a response
    // is damaged.
    bool fromOcsp(X509* certificate, X509* issuer, STACK_OF(X509) * chain, Answer& answer) const;

    std::vector<X509CrlPtr> m_crls;
    std::vector<std::string> m_ocspResponses;
    X509_STORE* m_anchors;
};

}  // namespace platform::security
