#include "src/lib/vantleConnector/macos/HmacSha256.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "src/lib/utils/Base64Util.h"

namespace telemetry::macos {

std::string HmacSha256::Sign(std::string_view key, std::string_view message) const {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // A null key pointer is refused by OpenSSL even with length 0; an empty key is legal HMAC.
    static const unsigned char kNoKey = 0;
    const void* keyBytes = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
    if (HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), &length) == nullptr)
        return {};
    return base64Util::Base64Encode(std::string(reinterpret_cast<const char*>(digest.data()), length));
}

}  // namespace telemetry::macos
