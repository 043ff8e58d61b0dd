/*
 * Builds trust objects and evaluates them. Creation checks the kind of each element, retains
 * certificates and policies, and fixes the settings current at that moment; OCSP responses can be
 * added afterwards under a mutex. Evaluate folds the policies into one TrustEvaluation and passes
 * it the certificates in the caller's order. SecTrustEvaluateWithError then turns a refusing
 * verdict into an error object.
 */
#include "platform/security/SecTrust.h"

#include <optional>

#include "platform/plist/CFArray.h"
#include "platform/plist/CFData.h"
#include "platform/security/CFMutableArray.h"
#include "platform/security/StapledOcspScope.h"
#include "platform/security/TrustEvaluation.h"

namespace platform::security {
namespace {

// The elements of an array of either kind, or the object itself.
std::vector<CFTypeRef> ElementsOf(CFTypeRef object) {
    if (auto* array = cf::CastRef<cf::Array>(object)) {
        return array->Elements();
    }
    if (auto* array = cf::CastRef<MutableArray>(object)) {
        return array->Elements();
    }
    // A list of one lets callers pass a single certificate, policy or response without wrapping it
    // in an array.
    return {object};
}

// All or nothing: one element of another kind gives nullopt. An empty array gives an empty list
// instead, so a caller that needs at least one item has to test for that too.
template <typename Kind>
std::optional<std::vector<const Kind*>> AllOfKind(CFTypeRef object) {
    std::vector<const Kind*> items;
    for (CFTypeRef element : ElementsOf(object)) {
        const Kind* item = cf::CastRef<Kind>(element);
        if (item == nullptr) {
            return std::nullopt;
        }
        items.push_back(item);
    }
    return items;
}

}  // namespace

// The vectors hold plain pointers, so the trust takes its own references here and the destructor
// gives them back. Callers may release theirs once the trust exists.
Trust::Trust(std::vector<SecCertificateRef> certificates, std::vector<SecPolicyRef> policies, TrustSettings settings)
    : m_certificates(std::move(certificates)), m_policies(std::move(policies)), m_settings(std::move(settings)) {
    for (auto* certificate : m_certificates) {
        CFRetain(certificate);
    }
    for (auto* policy : m_policies) {
        CFRetain(policy);
    }
}

Trust::~Trust() {
    for (auto* certificate : m_certificates) {
        CFRelease(certificate);
    }
    for (auto* policy : m_policies) {
        CFRelease(policy);
    }
}

CFTypeID Trust::TypeID() {
    static const CFTypeID id = cf::RegisterTypeID("SecTrust");
    return id;
}

void Trust::AddOcspResponse(std::string der) {
    std::lock_guard lock(m_mutex);
    m_ocspResponses.push_back(std::move(der));
}

TrustVerdict Trust::Evaluate() const {
    TrustEvaluation evaluation(m_settings);
    // Stays empty without a revocation policy, which is different from a policy with flags; in
    // that case the stored OCSP responses are not used.
    std::optional<CFOptionFlags> revocation;
    bool sslSet = false;
    for (auto* policy : m_policies) {
        switch (policy->GetKind()) {
            case Policy::Kind::kBasic:
                break;
            case Policy::Kind::kSsl:
                // The first SSL policy decides purpose and name.
                if (!sslSet) {
                    // An empty name stands for no name check.
                    evaluation.setSsl(policy->Server(), policy->Host().value_or(""));
                    sslSet = true;
                }
                break;
            case Policy::Kind::kRevocation:
                // Several revocation policies add up: OCSP alone (1) and CRL with a required
                // positive answer (2 | 8 = 10) combine to 11, which consults both sources and
                // requires a good answer.
                revocation = revocation.value_or(0) | policy->RevocationFlags();
                break;
        }
    }
    if (revocation) {
        // Guards the response list against a concurrent AddOcspResponse. The lock ends with this
        // block, so the evaluation below runs without it.
        std::lock_guard lock(m_mutex);
        evaluation.setRevocation(*revocation, m_ocspResponses);
    }
    // Borrowed pointers, kept alive by the references this trust holds.
    std::vector<X509*> certificates;
    for (auto* certificate : m_certificates) {
        certificates.push_back(certificate->Get());
    }
    return evaluation.evaluate(certificates);
}

}  // namespace platform::security

using platform::security::Trust;

CFTypeID SecTrustGetTypeID() {
    return Trust::TypeID();
}

// The output is cleared once both pointers are known to be set, so a wrong kind of element leaves
// null there. Null certificates return earlier and leave the output untouched.
OSStatus SecTrustCreateWithCertificates(CFTypeRef certificates, CFTypeRef policies, SecTrustRef* trust) {
    if (trust == nullptr || certificates == nullptr) {
        return errSecParam;
    }
    *trust = nullptr;
    auto chain = platform::security::AllOfKind<platform::security::Certificate>(certificates);
    if (!chain || chain->empty()) {
        return errSecParam;
    }
    std::vector<SecPolicyRef> applied;
    // Null policies are allowed and give a trust with no policy, but an object of another kind is
    // an error.
    if (policies != nullptr) {
        auto given = platform::security::AllOfKind<platform::security::Policy>(policies);
        if (!given) {
            return errSecParam;
        }
        applied = std::move(*given);
    }
    auto* made = const_cast<Trust*>(platform::cf::Object::Create<Trust>(std::move(*chain), std::move(applied),
                                                                        platform::security::TrustSettings::current()));
    // The response of the current scope is added before the trust is handed out, so the caller's
    // first evaluation already has it.
    if (const std::string* stapled = platform::security::StapledOcspScope::current(); stapled && !stapled->empty()) {
        made->AddOcspResponse(*stapled);
    }
    *trust = made;
    return errSecSuccess;
}

OSStatus SecTrustSetOCSPResponse(SecTrustRef trust, CFTypeRef responseData) {
    if (trust == nullptr || responseData == nullptr) {
        return errSecParam;
    }
    // The whole list is checked before anything is added, so a wrong element leaves the trust
    // unchanged.
    auto responses = platform::security::AllOfKind<platform::cf::Data>(responseData);
    if (!responses) {
        return errSecParam;
    }
    // Responses are added to those already held, including one taken from the scope at creation;
    // nothing is replaced.
    for (auto* data : *responses) {
        const auto& bytes = data->Bytes();
        trust->AddOcspResponse(std::string(bytes.begin(), bytes.end()));
    }
    return errSecSuccess;
}

// A null `error` is accepted when the caller wants only the result. Otherwise it is cleared first,
// so it stays null on success, and on failure it receives an error the caller must release.
bool SecTrustEvaluateWithError(SecTrustRef trust, CFErrorRef* error) {
    if (error != nullptr) {
        *error = nullptr;
    }
    // A null trust becomes a verdict of its own, so it is reported the same way as a failed
    // evaluation.
    const auto verdict =
        trust != nullptr ? trust->Evaluate() : platform::security::TrustVerdict{errSecParam, "no trust"};
    if (verdict.trusted()) {
        return true;
    }
    if (error != nullptr) {
        // The description joins the general text and the detail: errSecCertificateRevoked with the
        // detail "X: revoked (CRL)" reads "The certificate was revoked. (X: revoked (CRL))". The
        // message is an owned copy, released once its text has been used.
        CFStringRef message = SecCopyErrorMessageString(verdict.status, nullptr);
        *error = CFErrorCreateWithDescription(kCFErrorDomainOSStatus, verdict.status,
                                              message->Utf8() + " (" + verdict.detail + ")");
        CFRelease(message);
    }
    return false;
}
