#pragma once
// The OCSP response a server stapled in the TLS handshake being checked on this thread. The
// platform hands a connection's stapled response to the trust evaluation of that connection on
// its own; here the code that holds the handshake opens a scope, and every trust created on the
// thread while it is open carries the response, as if SecTrustSetOCSPResponse were called.
//
//   {
//       platform::security::StapledOcspScope stapled(responseBytes);   // DER; empty for none
//       SecTrustCreateWithCertificates(certificates, policies, &trust); // carries the response
//   }
//
// Scopes nest (the innermost one counts) and belong to the thread that opened them.

#include <string>

namespace platform::security {

class StapledOcspScope {
public:
    explicit StapledOcspScope(std::string response);
    ~StapledOcspScope();
    StapledOcspScope(const StapledOcspScope&) = delete;
    StapledOcspScope& operator=(const StapledOcspScope&) = delete;

    // The innermost open scope's response on this thread; null when none is open.
    static const std::string* current();

private:
    std::string m_response;
    StapledOcspScope* m_outer;
};

}  // namespace platform::security
