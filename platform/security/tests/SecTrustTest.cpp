/*
 * Runs trust evaluation through the public calls against two test authorities made in temporary
 * folders. Evaluate() does the whole round for one case: it builds the arrays of certificates and
 * policies, creates the trust inside a StapledOcspScope, evaluates it and reduces the outcome to
 * one OSStatus. The tests choose the anchors first through TrustSettings::setCurrent, since a
 * trust takes the settings at creation. Those settings are shared by the process, so the fixture
 * saves them before a test and puts them back after it.
 */
#include "platform/security/SecTrust.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <string>
#include <vector>

#include "platform/security/CFMutableArray.h"
#include "platform/security/StapledOcspScope.h"
#include "platform/security/testing/TestPki.h"
#include "testing/TempFolder.h"

namespace platform::security {
namespace {

using testing::OcspAnswer;
using testing::TestLeaf;
using testing::TestPki;

// kOff adds no revocation policy, kSoft accepts a certificate when no answer can be had, and kHard
// refuses it in that case.
enum class Revocation { kOff, kSoft, kHard };
// kTruncated is cut short, kStale is out of date and kForeign comes from the second authority; the
// others map to TestStaple.
enum class Staple { kNone, kGood, kRevoked, kDamaged, kTruncated, kStale, kForeign };

CFDataRef MakeData(const std::string& bytes) {
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                        static_cast<CFIndex>(bytes.size()));
}

SecCertificateRef MakeCertificate(const std::string& der) {
    CFDataRef data = MakeData(der);
    SecCertificateRef certificate = SecCertificateCreateWithData(kCFAllocatorDefault, data);
    CFRelease(data);
    return certificate;
}

class SecTrustTest : public ::testing::Test {
protected:
    void SetUp() override { m_saved = TrustSettings::current(); }
    void TearDown() override { TrustSettings::setCurrent(m_saved); }

    std::string StapleBytes(Staple staple) const {
        switch (staple) {
            case Staple::kNone:
                return m_pki.staple(testing::TestStaple::kNone);
            case Staple::kGood:
                return m_pki.staple(testing::TestStaple::kGood);
            case Staple::kRevoked:
                return m_pki.staple(testing::TestStaple::kRevoked);
            case Staple::kDamaged:
                return m_pki.staple(testing::TestStaple::kDamaged);
            case Staple::kTruncated:
                // The whole response is longer than 100 bytes, so its outer DER length promises
                // more than is there.
                return m_pki.staple(testing::TestStaple::kGood).substr(0, 100);
            case Staple::kStale:
                // By the sums in makeOcspResponse this one was issued 4200 seconds ago and ran out
                // 3600 seconds ago.
                return m_pki.ocspResponse(TestLeaf::kLocalhost, OcspAnswer::kGood, std::chrono::seconds(-3600));
            case Staple::kForeign:
                return m_other.staple(testing::TestStaple::kGood);
        }
        return {};
    }

    // The status of evaluating `leaf` (with the authority when `withAuthority`).
    OSStatus Evaluate(TestLeaf leaf, const char* host, Revocation revocation, Staple staple = Staple::kNone,
                      bool withAuthority = false) {
        CFMutableArrayRef certificates = CFArrayCreateMutable(kCFAllocatorDefault, 2, &kCFTypeArrayCallBacks);
        SecCertificateRef certificate = MakeCertificate(m_pki.certificateDer(leaf));
        EXPECT_NE(certificate, nullptr);
        CFArrayAppendValue(certificates, certificate);
        // The array callbacks retain what is appended, so the local reference can be dropped right
        // away; the policies below follow the same pattern.
        CFRelease(certificate);
        if (withAuthority) {
            SecCertificateRef authority = MakeCertificate(m_otherDer.empty() ? CaDer() : m_otherDer);
            CFArrayAppendValue(certificates, authority);
            CFRelease(authority);
        }
        CFMutableArrayRef policies = CFArrayCreateMutable(kCFAllocatorDefault, 2, &kCFTypeArrayCallBacks);
        CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, host, kCFStringEncodingUTF8);
        // true asks for the server check. An empty host still makes an SSL policy, but then no
        // name is compared.
        SecPolicyRef ssl = SecPolicyCreateSSL(true, name);
        CFRelease(name);
        CFArrayAppendValue(policies, ssl);
        CFRelease(ssl);
        if (revocation != Revocation::kOff) {
            // The hard variant adds a flag to the soft one's method, so the two differ in what
            // happens when no answer is found.
            SecPolicyRef check =
                SecPolicyCreateRevocation(revocation == Revocation::kSoft ? kSecRevocationUseAnyAvailableMethod
                                                                          : kSecRevocationUseAnyAvailableMethod |
                                                                                kSecRevocationRequirePositiveResponse);
            CFArrayAppendValue(policies, check);
            CFRelease(check);
        }
        SecTrustRef trust = nullptr;
        OSStatus status;
        {
            // The scope ends before the evaluation below, so a staple can take effect there only
            // because the trust took it over at creation. For kNone the bytes are empty, which
            // counts as no response.
            StapledOcspScope stapled(StapleBytes(staple));
            status = SecTrustCreateWithCertificates(certificates, policies, &trust);
        }
        CFRelease(certificates);
        CFRelease(policies);
        if (status != errSecSuccess) {
            return status;
        }
        CFErrorRef error = nullptr;
        const bool trusted = SecTrustEvaluateWithError(trust, &error);
        CFRelease(trust);
        if (trusted) {
            EXPECT_EQ(error, nullptr);
            return errSecSuccess;
        }
        EXPECT_NE(error, nullptr);
        // EXPECT_NE records the failure but goes on, so a null has to be caught before the error
        // is read below.
        if (error == nullptr) {
            return errSecParam;
        }
        // Kept for messages and text checks. It changes on a refusal, so after a trusted
        // evaluation it still holds the earlier text.
        m_lastDescription = error->description;
        const auto code = static_cast<OSStatus>(CFErrorGetCode(error));
        CFRelease(error);
        return code;
    }

    std::string CaDer() const {
        // The authority's DER, from its PEM through a certificate object.
        const std::string pem = m_pki.caPem();
        BioPtr bio{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))};
        X509Ptr certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)};
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate.get(), &der);
        std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
        OPENSSL_free(der);
        return bytes;
    }

    // Members are built in this order and destroyed in reverse: the folders have to exist before
    // the two PKIs write their files into them. m_other is a second authority, to which the leaves
    // of m_pki do not lead.
    zv::testing::TempFolder m_folder;
    zv::testing::TempFolder m_otherFolder;
    TestPki m_pki = TestPki::create(m_folder.path());
    TestPki m_other = TestPki::create(m_otherFolder.path());
    std::string m_otherDer;
    std::string m_lastDescription;
    TrustSettings m_saved;
};

struct Case {
    const char* name;
    TestLeaf leaf;
    const char* host;
    Revocation revocation;
    Staple staple;
    bool withCrls;
    OSStatus expected;
};

// Rows that differ in one field show what that field decides. The revoked leaf passes with mode
// off despite a revoked staple and CRLs, and passes soft-fail when it has neither; either source
// alone gets it refused. The localhost leaf under hard-fail passes with CRLs or a good staple and
// fails with a stale staple alone. A damaged, truncated or foreign response gets it refused even
// in soft-fail, although the CRLs have nothing against it.
const Case kCases[] = {
    {"good leaf, soft-fail, CRLs", TestLeaf::kLocalhost, "localhost", Revocation::kSoft, Staple::kNone, true,
     errSecSuccess},
    {"good leaf by IPv4", TestLeaf::kLocalhost, "127.0.0.1", Revocation::kSoft, Staple::kNone, true, errSecSuccess},
    {"good leaf by IPv6", TestLeaf::kLocalhost, "::1", Revocation::kSoft, Staple::kNone, true, errSecSuccess},
    {"good leaf by bracketed IPv6", TestLeaf::kLocalhost, "[::1]", Revocation::kSoft, Staple::kNone, true,
     errSecSuccess},
    {"empty host: no name check", TestLeaf::kOtherHost, "", Revocation::kSoft, Staple::kNone, true, errSecSuccess},
    {"wrong host", TestLeaf::kOtherHost, "localhost", Revocation::kSoft, Staple::kNone, true, errSecHostNameMismatch},
    {"wrong IP", TestLeaf::kLocalhost, "127.0.0.2", Revocation::kOff, Staple::kNone, true, errSecHostNameMismatch},
    {"expired", TestLeaf::kExpired, "localhost", Revocation::kOff, Staple::kNone, true, errSecCertificateExpired},
    {"revoked by CRL", TestLeaf::kRevoked, "localhost", Revocation::kSoft, Staple::kNone, true,
     errSecCertificateRevoked},
    {"revoked, mode off", TestLeaf::kRevoked, "localhost", Revocation::kOff, Staple::kRevoked, true, errSecSuccess},
    {"revoked by OCSP", TestLeaf::kRevoked, "localhost", Revocation::kSoft, Staple::kRevoked, false,
     errSecCertificateRevoked},
    {"soft-fail without any answer", TestLeaf::kRevoked, "localhost", Revocation::kSoft, Staple::kNone, false,
     errSecSuccess},
    {"hard-fail without any answer", TestLeaf::kLocalhost, "localhost", Revocation::kHard, Staple::kNone, false,
     errSecIncompleteCertRevocationCheck},
    {"hard-fail, good by CRL", TestLeaf::kLocalhost, "localhost", Revocation::kHard, Staple::kNone, true,
     errSecSuccess},
    {"hard-fail, good by OCSP", TestLeaf::kLocalhost, "localhost", Revocation::kHard, Staple::kGood, false,
     errSecSuccess},
    {"hard-fail, stale OCSP only", TestLeaf::kLocalhost, "localhost", Revocation::kHard, Staple::kStale, false,
     errSecIncompleteCertRevocationCheck},
    {"damaged OCSP, soft-fail", TestLeaf::kLocalhost, "localhost", Revocation::kSoft, Staple::kDamaged, true,
     errSecOCSPBadResponse},
    {"damaged OCSP, hard-fail", TestLeaf::kLocalhost, "localhost", Revocation::kHard, Staple::kDamaged, true,
     errSecOCSPBadResponse},
    {"truncated OCSP", TestLeaf::kLocalhost, "localhost", Revocation::kSoft, Staple::kTruncated, true,
     errSecOCSPBadResponse},
    {"OCSP signed by another authority", TestLeaf::kLocalhost, "localhost", Revocation::kSoft, Staple::kForeign, true,
     errSecOCSPBadResponse},
};

TEST_F(SecTrustTest, EachWayToPassAndFail) {
    for (const auto& item : kCases) {
        TrustSettings::setCurrent(item.withCrls ? m_pki.settings() : m_pki.settingsWithoutCrls());
        // EXPECT_EQ lets the loop go on, so one run reports all failing rows, told apart by their
        // names.
        EXPECT_EQ(Evaluate(item.leaf, item.host, item.revocation, item.staple), item.expected)
            << item.name << ": " << m_lastDescription;
    }
}

TEST_F(SecTrustTest, UnknownAuthorityIsNotTrusted) {
    // Both authorities are made with the same subject name, so matching the issuer by name alone
    // would not tell them apart.
    TrustSettings::setCurrent(m_other.settings());
    EXPECT_EQ(Evaluate(TestLeaf::kLocalhost, "localhost", Revocation::kOff), errSecNotTrusted);
    EXPECT_NE(m_lastDescription.find("The trust policy was not trusted."), std::string::npos) << m_lastDescription;
    // The authority sent along is no anchor either.
    EXPECT_EQ(Evaluate(TestLeaf::kLocalhost, "localhost", Revocation::kOff, Staple::kNone, true), errSecNotTrusted);
    // The machine's own store does not know the test authority.
    TrustSettings::setCurrent(TrustSettings::system());
    EXPECT_EQ(Evaluate(TestLeaf::kLocalhost, "localhost", Revocation::kOff), errSecNotTrusted);
    // Nor is anything trusted when the settings name no anchors.
    TrustSettings::setCurrent(TrustSettings{});
    EXPECT_EQ(Evaluate(TestLeaf::kLocalhost, "localhost", Revocation::kOff), errSecNotTrusted);
}

// Here the authority is in the certificate list and among the anchors at once; the copy sent along
// must not disturb the chain or the hard revocation check.
TEST_F(SecTrustTest, ChainWithItsAuthorityIsTrusted) {
    TrustSettings::setCurrent(m_pki.settings());
    EXPECT_EQ(Evaluate(TestLeaf::kLocalhost, "localhost", Revocation::kHard, Staple::kNone, true), errSecSuccess);
}

// Covers a response added to a trust after its creation, with no scope open. The same trust is
// evaluated twice, so the second result must not be a repeat of the first.
TEST_F(SecTrustTest, ResponseSetOnTheTrustCounts) {
    TrustSettings::setCurrent(m_pki.settingsWithoutCrls());
    CFDataRef data = MakeData(m_pki.certificateDer(TestLeaf::kRevoked));
    SecCertificateRef certificate = SecCertificateCreateWithData(kCFAllocatorDefault, data);
    CFRelease(data);
    SecPolicyRef revocation = SecPolicyCreateRevocation(kSecRevocationOCSPMethod);
    SecTrustRef trust = nullptr;
    ASSERT_EQ(SecTrustCreateWithCertificates(certificate, revocation, &trust), errSecSuccess);
    // With no CRLs, no staple and no answer required, even the revoked leaf passes. A null error
    // pointer is allowed.
    EXPECT_TRUE(SecTrustEvaluateWithError(trust, nullptr));
    CFDataRef response = MakeData(m_pki.ocspResponse(TestLeaf::kRevoked, OcspAnswer::kRevoked));
    EXPECT_EQ(SecTrustSetOCSPResponse(trust, response), errSecSuccess);
    // A certificate object is not CFData. The refused call has to leave the response set before it
    // in place, as the evaluation below shows.
    EXPECT_EQ(SecTrustSetOCSPResponse(trust, certificate), errSecParam);
    CFErrorRef error = nullptr;
    EXPECT_FALSE(SecTrustEvaluateWithError(trust, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(CFErrorGetCode(error), errSecCertificateRevoked);
    CFRelease(error);
    CFRelease(response);
    CFRelease(trust);
    CFRelease(revocation);
    CFRelease(certificate);
}

TEST_F(SecTrustTest, RefusesWhatIsNotCertificatesOrPolicies) {
    // Starts as null and is checked after the refusals below, none of which may store anything in
    // it.
    SecTrustRef trust = nullptr;
    CFDataRef data = MakeData("not a certificate");
    EXPECT_EQ(SecCertificateCreateWithData(kCFAllocatorDefault, data), nullptr);
    // An object of the wrong type stands where certificates belong; the empty array below fails
    // because it holds no leaf.
    EXPECT_EQ(SecTrustCreateWithCertificates(data, nullptr, &trust), errSecParam);
    CFMutableArrayRef empty = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    EXPECT_EQ(SecTrustCreateWithCertificates(empty, nullptr, &trust), errSecParam);
    SecCertificateRef certificate = MakeCertificate(m_pki.certificateDer(TestLeaf::kLocalhost));
    EXPECT_EQ(SecTrustCreateWithCertificates(certificate, data, &trust), errSecParam);
    EXPECT_EQ(SecTrustCreateWithCertificates(certificate, nullptr, nullptr), errSecParam);
    EXPECT_EQ(trust, nullptr);
    // A certificate followed by other bytes is not a certificate.
    CFDataRef padded = MakeData(m_pki.certificateDer(TestLeaf::kLocalhost) + "x");
    EXPECT_EQ(SecCertificateCreateWithData(kCFAllocatorDefault, padded), nullptr);
    CFRelease(padded);
    CFRelease(certificate);
    CFRelease(empty);
    CFRelease(data);
}

TEST(SecBaseTest, MessageTexts) {
    // The last row covers a code without a text of its own, which is shown as its number.
    const struct {
        OSStatus status;
        const char* text;
    } cases[] = {
        {errSecSuccess, "No error."},
        {errSecCertificateRevoked, "The certificate was revoked."},
        {errSecHostNameMismatch, "A host name mismatch has occurred."},
        {-1234, "OSStatus -1234"},
    };
    for (const auto& item : cases) {
        CFStringRef text = SecCopyErrorMessageString(item.status, nullptr);
        EXPECT_EQ(text->Utf8(), item.text);
        CFRelease(text);
    }
}

}  // namespace
}  // namespace platform::security
