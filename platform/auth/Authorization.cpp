// The in-process authority: a table of live references, each with the nonce of its external
// form, and the key that seals the forms (made once when the program loads, so forked children
// share it and can import their parent's forms, and the other way round).
#include "platform/auth/Authorization.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

// The nonce is a reference's whole state. The object's address is the handle callers hold, while
// the table owns the object.
struct AuthorizationOpaqueRef {
    std::array<unsigned char, 16> nonce;
};

namespace {

constexpr std::size_t kNonceLength = 16;
// 32 - 16 = 16 bytes, the room the form leaves after the nonce.
constexpr std::size_t kSealLength = kAuthorizationExternalFormLength - kNonceLength;

class Authority {
public:
    static Authority& Instance() {
        static Authority authority;
        return authority;
    }

    bool Ready() const { return m_ready; }

    // Enters a nonce, new or imported, under a handle of its own. Nonces are not checked for
    // duplicates, so importing one form twice gives two handles that are freed separately.
    AuthorizationRef Add(const unsigned char* nonce) {
        auto reference = std::make_unique<AuthorizationOpaqueRef>();
        std::memcpy(reference->nonce.data(), nonce, kNonceLength);
        // Taken before the move, which leaves the local pointer null.
        AuthorizationRef handle = reference.get();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_references.emplace(handle, std::move(reference));
        return handle;
    }

    // Looks the handle up by address without dereferencing it, so null or a handle that is not in
    // the table erases nothing and gives false.
    bool Remove(AuthorizationRef reference) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_references.erase(reference) == 1;
    }

    // Copies the nonce out while the lock is held, so a concurrent Remove cannot destroy the
    // object during the copy.
    bool Nonce(AuthorizationRef reference, unsigned char* nonce) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_references.find(reference);
        if (found == m_references.end()) {
            return false;
        }
        std::memcpy(nonce, found->second->nonce.data(), kNonceLength);
        return true;
    }

    // HMAC-SHA256 of the nonce under the process key, cut from 32 bytes to the first 16. Equal
    // nonces give equal seals, which lets an import check a form by computing its seal again. No
    // lock is needed, as the key is not written after construction.
    bool Seal(const unsigned char* nonce, unsigned char* seal) const {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;

        if (HMAC(EVP_sha256(), m_key.data(), static_cast<int>(m_key.size()), nonce, kNonceLength, digest, &length) ==
                nullptr ||
            length < kSealLength) {
            return false;
        }
        std::memcpy(seal, digest, kSealLength);
        return true;
    }

private:
    // The body runs after the member initializers, so the random bytes replace the zeros of
    // m_key{}.
    Authority() { m_ready = RAND_bytes(m_key.data(), static_cast<int>(m_key.size())) == 1; }

    bool m_ready = false;
    std::array<unsigned char, 32> m_key{};
    std::mutex m_mutex;
    std::unordered_map<AuthorizationRef, std::unique_ptr<AuthorizationOpaqueRef>> m_references;
};

// Made before main, so every child forked later carries the same key.
const bool kAuthorityLoaded = Authority::Instance().Ready();

}  // namespace

OSStatus AuthorizationCreate(const AuthorizationRights*, const AuthorizationEnvironment*, AuthorizationFlags,
                             AuthorizationRef* reference) {
    unsigned char nonce[kNonceLength];

    if (reference == nullptr) {
        return errAuthorizationInvalidPointer;
    }
    if (!kAuthorityLoaded || RAND_bytes(nonce, sizeof nonce) != 1) {
        return errAuthorizationInternal;
    }
    *reference = Authority::Instance().Add(nonce);
    return errAuthorizationSuccess;
}

OSStatus AuthorizationFree(AuthorizationRef reference, AuthorizationFlags) {
    return Authority::Instance().Remove(reference) ? errAuthorizationSuccess : errAuthorizationInvalidRef;
}

// Bytes 0 to 15 take the nonce and 16 to 31 its seal. They are built in a local buffer, so the
// caller's form is untouched on failure.
OSStatus AuthorizationMakeExternalForm(AuthorizationRef reference, AuthorizationExternalForm* form) {
    unsigned char bytes[kAuthorizationExternalFormLength];

    if (form == nullptr) {
        return errAuthorizationInvalidPointer;
    }
    if (!Authority::Instance().Nonce(reference, bytes)) {
        return errAuthorizationInvalidRef;
    }
    if (!Authority::Instance().Seal(bytes, bytes + kNonceLength)) {
        return errAuthorizationInternal;
    }
    std::memcpy(form->bytes, bytes, sizeof bytes);
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCreateFromExternalForm(const AuthorizationExternalForm* form, AuthorizationRef* reference) {
    unsigned char bytes[kAuthorizationExternalFormLength];
    unsigned char seal[kSealLength];

    if (form == nullptr || reference == nullptr) {
        return errAuthorizationInvalidPointer;
    }
    // Works on a private copy, so the bytes checked are the bytes imported even if the caller's
    // buffer changes meanwhile.
    std::memcpy(bytes, form->bytes, sizeof bytes);
    if (!Authority::Instance().Seal(bytes, seal)) {
        return errAuthorizationInternal;
    }
    // Takes the same time wherever the bytes differ, so timing does not tell how much of a seal
    // matched.
    if (CRYPTO_memcmp(seal, bytes + kNonceLength, kSealLength) != 0) {
        return errAuthorizationInvalidRef;
    }
    *reference = Authority::Instance().Add(bytes);
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyRights(AuthorizationRef reference, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment*, AuthorizationFlags,
                                 AuthorizationRights** authorizedRights) {
    unsigned char nonce[kNonceLength];

    // Cleared ahead of the checks, so the caller finds null after a failure too.
    if (authorizedRights != nullptr) {
        *authorizedRights = nullptr;
    }
    // The nonce itself is not used here; fetching it proves that the reference is in the table.
    if (!Authority::Instance().Nonce(reference, nonce)) {
        return errAuthorizationInvalidRef;
    }
    if (rights == nullptr || (rights->count > 0 && rights->items == nullptr)) {
        return errAuthorizationInvalidSet;
    }
    // One item without a name fails the whole set, before the caller's identity is looked at.
    for (uint32_t i = 0; i < rights->count; i++) {
        if (rights->items[i].name == nullptr || rights->items[i].name[0] == '\0') {
            return errAuthorizationInvalidSet;
        }
    }
    // Nobody can be asked to confirm, so only the super-user holds rights.
    return geteuid() == 0 ? errAuthorizationSuccess : errAuthorizationDenied;
}
