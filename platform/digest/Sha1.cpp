/*
 * Wraps OpenSSL's EVP digest calls so that callers see neither its types nor its errors: a failing
 * step ends the process through fatalFailure. sha1 runs the whole sequence of start, update and
 * final on a single buffer.
 */
#include "platform/digest/Sha1.h"

#include <openssl/evp.h>

#include "platform/base/Fatal.h"

namespace platform::digest {

struct Sha1Context::State {
    EVP_MD_CTX* context = nullptr;
};

// The process cannot go on without its identifiers, so a digest that cannot start is fatal.
Sha1Context::Sha1Context() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha1(), nullptr) != 1) {
        platform::base::fatalFailure("digest", "cannot start a SHA-1 digest");
    }
}

// Defined here because the header only declares State, and state_ can be destroyed only where
// State is complete. Deleting State would not free the OpenSSL context it points to.
Sha1Context::~Sha1Context() {
    EVP_MD_CTX_free(state_->context);
}

void Sha1Context::update(const void* data, size_t length) {
    // An empty piece leaves the digest as it is and skips OpenSSL, so data is not looked at when
    // length is 0.
    if (length > 0 && EVP_DigestUpdate(state_->context, data, length) != 1) {
        platform::base::fatalFailure("digest", "cannot add to a SHA-1 digest");
    }
}

Sha1Digest Sha1Context::final() {
    Sha1Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != kSha1Length) {
        platform::base::fatalFailure("digest", "cannot finish a SHA-1 digest");
    }
    return digest;
}

Sha1Digest sha1(const void* data, size_t length) {
    Sha1Context context;
    context.update(data, length);
    return context.final();
}

}  // namespace platform::digest
