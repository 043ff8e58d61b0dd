// Test support: the keys and certificates test authorities are made of, so each kind of test
// authority (code signers here, TLS servers in platform/security/testing) states only what its
// certificates say, not how OpenSSL builds one.
//
//   auto key = NewTestKey();
//   auto root = MakeTestCertificate("Test Root", key.get(), nullptr, -3600, 365 * 86400);
//   AddTestExtension(root.get(), root.get(), NID_basic_constraints, "critical,CA:TRUE");
//   SignTestCertificate(root.get(), key.get());
//
// Failures of OpenSSL throw std::runtime_error: they mean a broken test machine, and GoogleTest
// reports them as test failures. Stateless; any thread.
#pragma once

#include <string>

#include "platform/openssl/OpenSslHandles.h"

namespace platform::codesign::testing {

// A new P-256 key.
openssl::EvpPkeyPtr NewTestKey();

// An unsigned certificate for `key` named `commonName`, valid from `notBefore` to `notAfter`
// seconds from now, issued by `issuer` (null: by itself), with a random 16-byte serial number.
openssl::X509Ptr MakeTestCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer, long notBefore,
                                     long notAfter);

// Adds the extension `nid` with its configuration text (`"critical,CA:TRUE"`); `issuer` is the
// certificate that will sign it, for extensions that name its key.
void AddTestExtension(X509* certificate, X509* issuer, int nid, const char* value);

// Signs the certificate with its issuer's key (SHA-256).
void SignTestCertificate(X509* certificate, EVP_PKEY* issuerKey);

std::string TestCertificatePem(X509* certificate);

}  // namespace platform::codesign::testing
