// Audit records from any bytes: every token read stays within the bytes given and moves on by at
// least one byte, so a walk over a record always ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/bsm/BsmToken.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)platform::bsm::recordLengthOf(data, size);
    std::size_t offset = 0;
    while (offset < size) {
        const auto token = platform::bsm::fetchToken(data + offset, size - offset);
        if (!token) {
            break;
        }
        if (token->length == 0 || token->length > size - offset) {
            std::fprintf(stderr, "bsm: a token of %zu bytes at %zu of %zu\n", token->length, offset, size);
            std::abort();
        }
        offset += token->length;
    }
    return 0;
}
