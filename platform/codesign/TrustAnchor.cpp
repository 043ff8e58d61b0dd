/*
 * Parses PEM text, whether given or compiled in, into the certificate that a TrustAnchor then
 * owns.
 */
#include "platform/codesign/TrustAnchor.h"

#include "platform/codesign/BuildSettings.h"

#include <openssl/pem.h>

namespace platform::codesign {

std::optional<TrustAnchor> TrustAnchor::fromPem(std::string_view pem) {
    // The buffer is a view of `pem`, not a copy, and needs no terminating NUL.
    openssl::BioPtr bio{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))};
    if (!bio) {
        return std::nullopt;
    }
    openssl::X509Ptr certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)};
    if (!certificate) {
        return std::nullopt;
    }
    return TrustAnchor(std::move(certificate));
}

std::optional<TrustAnchor> TrustAnchor::builtin() {
    return fromPem(builtinAnchorPem());
}

}  // namespace platform::codesign
