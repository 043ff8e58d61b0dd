// Test support: a small public-key infrastructure made at run time in a folder, so tests and the
// demo can run TLS servers and trust evaluations against an authority of their own without
// touching the machine's trust store.
//
//   zv::testing::TempFolder folder;
//   auto pki = platform::security::testing::TestPki::create(folder.path());
//   server.UseCertificate(pki.certificateFile(TestLeaf::kLocalhost), pki.keyFile(TestLeaf::kLocalhost));
//   platform::security::TrustSettings::setCurrent(pki.settings());       // in this process
//   setenv("ZV_TRUST_SETTINGS", pki.trustSettingsFile().c_str(), 1);     // in child processes
//
// Files below the folder: "ca.pem" and "ca-key.pem" (the authority); "<leaf>.pem" and
// "<leaf>-key.pem" for each leaf ("localhost", "expired", "otherhost", "revoked"); "crl/ca.crl.pem"
// (revokes "revoked"); "ocsp-localhost-good.der" and "ocsp-revoked-revoked.der" (OCSP responses
// signed by the authority, valid for a day); "trust-settings.conf" (anchors: the authority, CRLs:
// "crl/"). Leaves other than "otherhost" name "localhost", "127.0.0.1" and "::1"; "otherhost"
// names "other.invalid". Keys are P-256.
//
// Setup failures of OpenSSL throw std::runtime_error: they mean a broken test machine, and
// GoogleTest reports them as test failures. The object is immutable after create.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/security/OpenSslHandles.h"
#include "platform/security/TrustSettings.h"

namespace platform::security::testing {

enum class TestLeaf { kLocalhost, kExpired, kOtherHost, kRevoked };

enum class OcspAnswer { kGood, kRevoked, kUnknown };

// What a test server staples: nothing, "localhost" good, "revoked" revoked, or a response whose
// signature is damaged.
enum class TestStaple { kNone, kGood, kRevoked, kDamaged };

class TestPki {
public:
    static TestPki create(const std::filesystem::path& folder);

    const std::filesystem::path& folder() const { return m_folder; }
    std::filesystem::path caFile() const { return m_folder / "ca.pem"; }
    std::filesystem::path certificateFile(TestLeaf leaf) const;
    std::filesystem::path keyFile(TestLeaf leaf) const;
    std::filesystem::path crlFolder() const { return m_folder / "crl"; }
    std::filesystem::path ocspGoodFile() const { return m_folder / "ocsp-localhost-good.der"; }
    std::filesystem::path ocspRevokedFile() const { return m_folder / "ocsp-revoked-revoked.der"; }
    std::filesystem::path trustSettingsFile() const { return m_folder / "trust-settings.conf"; }

    // The authority as anchor and the CRL folder.
    TrustSettings settings() const;
    // The authority as anchor, no CRLs.
    TrustSettings settingsWithoutCrls() const;

    std::string caPem() const;
    std::string certificatePem(TestLeaf leaf) const;
    std::string certificateDer(TestLeaf leaf) const;

    // A DER OCSP response about `leaf` signed by the authority, current from a few minutes ago
    // for `validFor` (a negative span gives a response that is out of date).
    std::string ocspResponse(TestLeaf leaf, OcspAnswer answer,
                             std::chrono::seconds validFor = std::chrono::hours(24)) const;
    // A good response about `leaf` whose signature does not match its content.
    std::string damagedOcspResponse(TestLeaf leaf) const;
    // The DER bytes of that staple; empty for none.
    std::string staple(TestStaple staple) const;

private:
    std::string makeOcspResponse(TestLeaf leaf, OcspAnswer answer, std::chrono::seconds validFor,
                                 bool damageSignature) const;

    struct Issued {
        X509Ptr certificate;
        EvpPkeyPtr key;
    };

    TestPki(std::filesystem::path folder, Issued authority, Issued leaves[4]);
    const Issued& leaf(TestLeaf leaf) const { return m_leaves[static_cast<int>(leaf)]; }

    std::filesystem::path m_folder;
    Issued m_authority;
    Issued m_leaves[4];
};

// The file name stem of a leaf ("localhost", "expired", "otherhost", "revoked").
const char* leafName(TestLeaf leaf);

}  // namespace platform::security::testing
