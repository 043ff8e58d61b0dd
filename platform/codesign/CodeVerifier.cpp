// The signature check over OpenSSL's CMS layer: the content check first (signature and message
// digest, with no certificate verification), then the signer's chain against the anchor alone,
// then the requirement. Each step maps its failure to its own CodeSignStatus.
#include "platform/codesign/CodeVerifier.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

namespace platform::codesign {
namespace {

// Clears OpenSSL's thread-local error queue on the way out, so no check leaves errors behind.
struct ErrorQueueGuard {
    // Starting with an empty queue means the reason `check` reads after a failed CMS_verify cannot
    // be one left by earlier work on this thread.
    ErrorQueueGuard() { ERR_clear_error(); }
    ~ErrorQueueGuard() { ERR_clear_error(); }
    ErrorQueueGuard(const ErrorQueueGuard&) = delete;
    ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;
};

// The size is asked before anything is read: 1048576 bytes are still accepted, 1048577 are not. An
// empty file comes back as an empty string, which the parser then refuses.
std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > CodeVerifier::kMaxSignatureSize) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

// One detached signed-data structure with exactly one signer, all of `der` consumed.
openssl::CmsPtr parseDetachedSignature(const std::string& der) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    // d2i moves `cursor` past the structure it parsed, so the comparison with the end refuses a
    // file with extra bytes behind a good signature. The size fits a long because readSmallFile
    // caps it.
    openssl::CmsPtr cms{d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size()))};
    if (!cms || cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        return nullptr;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1) {
        return nullptr;
    }
    // The stack still belongs to `cms`, so it is not freed here.
    auto* signerInfos = CMS_get0_SignerInfos(cms.get());
    if (signerInfos == nullptr || sk_CMS_SignerInfo_num(signerInfos) != 1) {
        return nullptr;
    }
    return cms;
}

// The certificate's only common name as UTF-8; nothing when it has none, several, or one with
// an embedded NUL.
std::optional<std::string> singleCommonName(X509* certificate) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    // The search begins after the index it is given, so -1 covers every entry. With the first
    // common name at entry 2, the second search starts at entry 3 and must find nothing.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, index) >= 0) {
        return std::nullopt;
    }
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (length < 0) {
        return std::nullopt;
    }
    // OpenSSL allocates the buffer only on success, so the failure path above has nothing to free.
    // Passing the length keeps an embedded NUL in the string, where the search below can find it.
    std::string name(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    if (name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return name;
}

bool isForCodeSigning(X509* certificate) {
    // The flag test has to be there: for a certificate without an extended key usage extension
    // OpenSSL reports all usage bits set, and the mask alone would let it pass.
    return (X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) != 0 &&
           (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) != 0;
}

}  // namespace

CodeVerifier::CodeVerifier(TrustAnchor anchor) : m_anchor(std::move(anchor)) {}

std::filesystem::path CodeVerifier::signaturePath(const std::filesystem::path& program) {
    auto path = program;
    // Plain appending keeps the whole name, so "tool.bin" gives "tool.bin.sig"; replacing the
    // extension would lose ".bin".
    path += ".sig";
    return path;
}

// The first failing step decides the status: a changed program signed by a foreign signer gives
// SignatureMismatch, because the signer is looked at only once the content holds.
CodeSignStatus CodeVerifier::check(const std::filesystem::path& program, const CodeRequirement& requirement) const {
    ErrorQueueGuard errors;
    std::error_code ec;
    // Directories, pipes and missing paths stop here, before an open that could block on a pipe.
    if (!std::filesystem::is_regular_file(program, ec)) {
        return CodeSignStatus::ProgramUnreadable;
    }
    openssl::BioPtr content{BIO_new_file(program.c_str(), "rb")};
    if (!content) {
        return CodeSignStatus::ProgramUnreadable;
    }

    const auto signatureFile = signaturePath(program);
    if (!std::filesystem::exists(signatureFile, ec)) {
        return CodeSignStatus::Unsigned;
    }
    const auto der = readSmallFile(signatureFile);
    if (!der) {
        return CodeSignStatus::MalformedSignature;
    }
    openssl::CmsPtr cms = parseDetachedSignature(*der);
    if (!cms) {
        return CodeSignStatus::MalformedSignature;
    }

    // CMS_BINARY hashes the bytes as they are, without line-end translation, and the signing side
    // must use it too. No store is passed because the chain is left to checkSigner.
    if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        // A signature that does not carry its signer's certificate cannot be checked against any
        // bytes, so it counts as malformed and not as a changed program.
        const auto reason = ERR_GET_REASON(ERR_peek_last_error());
        if (reason == CMS_R_SIGNER_CERTIFICATE_NOT_FOUND || reason == CMS_R_NO_CONTENT) {
            return CodeSignStatus::MalformedSignature;
        }
        return CodeSignStatus::SignatureMismatch;
    }

    // This is valid only after CMS_verify has succeeded. The stack is new but its certificates are
    // borrowed from `cms`, so only the stack is freed below and `signer` must not outlive `cms`.
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    X509* signer = (signers != nullptr && sk_X509_num(signers) == 1) ? sk_X509_value(signers, 0) : nullptr;
    const auto status =
        signer != nullptr ? checkSigner(cms.get(), signer, requirement) : CodeSignStatus::MalformedSignature;
    sk_X509_free(signers);
    return status;
}

CodeSignStatus CodeVerifier::checkSigner(CMS_ContentInfo* cms, X509* signer, const CodeRequirement& requirement) const {
    openssl::X509StorePtr store{X509_STORE_new()};
    openssl::X509StoreCtxPtr context{X509_STORE_CTX_new()};
    // Certificates carried in the signature serve only as links for building the chain. A root
    // placed among them gains no trust, since the store holds the anchor alone.
    openssl::X509StackPtr intermediates{CMS_get1_certs(cms)};
    if (!store || !context || X509_STORE_add_cert(store.get(), m_anchor.certificate()) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), signer, intermediates.get()) != 1) {
        return CodeSignStatus::UntrustedSigner;
    }
    // The chain check also applies validity dates as of now, so an expired signer certificate ends
    // here. No purpose is set on the context, which is why code signing is tested separately.
    if (X509_verify_cert(context.get()) != 1 || !isForCodeSigning(signer)) {
        return CodeSignStatus::UntrustedSigner;
    }
    // The name is read last because it is a mere claim until the chain has been verified.
    const auto commonName = singleCommonName(signer);
    if (!commonName || !requirement.acceptsLeafCommonName(*commonName)) {
        return CodeSignStatus::RequirementNotMet;
    }
    return CodeSignStatus::Valid;
}

}  // namespace platform::codesign
