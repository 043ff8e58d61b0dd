// Test support: the keys and certificates test authorities are made of, so each kind of test
// authority (code signers here, TLS servers in platform/security/testing) states only what its
// certificates say, not how OpenSSL builds one.
//
//   auto key = newTestKey();
//   auto root = makeTestCertificate("Test Root", key.get(), nullptr, -3600, 365 * 86400);
//   addTestExtension(root.get(), root.get(), NID_basic_constraints, "critical,CA:TRUE");
//   signTestCertificate(root.get(), key.get());
//
// Failures of OpenSSL throw std::runtime_error: they mean a broken test machine, and GoogleTest
// reports them as test failures. Stateless; any thread.
#pragma once

#include <string>

#include "platform/openssl/OpenSslHandles.h"

namespace platform::codesign::testing {

// A new P-256 key.
openssl::EvpPkeyPtr newTestKey();

// An unsigned certificate for `key` named `commonName`, valid from `notBefore` to `notAfter`
// seconds from now, issued by `issuer` (null: by itself), with a random 16-byte serial number.
openssl::X509Ptr makeTestCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer, long notBefore,
                                     long notAfter);

// Adds the extension `nid` with its configuration text (`"critical,CA:TRUE"`); `issuer` is the
// certificate that will sign it, for extensions that name its key.
void addTestExtension(X509* certificate, X509* issuer, int nid, const char* value);

// Signs the certificate with its issuer's key (SHA-256).
void signTestCertificate(X509* certificate, EVP_PKEY* issuerKey);

std::string testCertificatePem(X509* certificate);

}  // namespace platform::codesign::testing
