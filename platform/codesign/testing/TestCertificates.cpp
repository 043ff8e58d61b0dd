/*
 * Builds X.509 certificates in steps: a key, an unsigned certificate, its extensions, then the
 * signature. Signing comes last because the signature covers all that was set before it. The
 * caller keeps ownership of the keys and certificates it passes in, and an issuer must be complete
 * enough to lend its name and key identifier.
 */
#include "platform/codesign/testing/TestCertificates.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace platform::codesign::testing {
namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificates: ") + what);
    }
}

}  // namespace

openssl::EvpPkeyPtr newTestKey() {
    openssl::EvpPkeyPtr key{EVP_EC_gen("P-256")};
    require(key != nullptr, "key generation");
    return key;
}

openssl::X509Ptr makeTestCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer, long notBefore,
                                     long notAfter) {
    openssl::X509Ptr certificate{X509_new()};
    require(certificate != nullptr, "certificate");
    // The field counts from zero, so 2 means version 3, the one that allows extensions.
    X509_set_version(certificate.get(), 2);
    // Positive and of full length, so no two certificates of one authority share a serial.
    unsigned char serial[16];
    require(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // A first byte of 0xff becomes 0x7f, and 0x80 becomes 0x01 instead of a zero that would be
    // dropped.
    serial[0] &= 0x7f;
    serial[0] |= 0x01;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    require(number != nullptr, "serial number");
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), notAfter);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(certificate.get(), key);
    return certificate;
}

void addTestExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // The context supplies the keys behind values such as "hash" and "keyid", so the subject's
    // public key must be set already, and the issuer's key identifier too.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    // X509_add_ext stores a copy, so the extension made here is still ours to free.
    require(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "extension");
    X509_EXTENSION_free(extension);
}

void signTestCertificate(X509* certificate, EVP_PKEY* issuerKey) {
    // X509_sign returns the signature's size, not 1, on success.
    require(X509_sign(certificate, issuerKey, EVP_sha256()) > 0, "certificate signature");
}

std::string testCertificatePem(X509* certificate) {
    openssl::BioPtr bio{BIO_new(BIO_s_mem())};
    require(bio != nullptr && PEM_write_bio_X509(bio.get(), certificate) == 1, "write certificate");
    char* data = nullptr;
    // `data` points into the BIO's own memory and is copied before the BIO goes.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace platform::codesign::testing
