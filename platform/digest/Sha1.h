#pragma once
// SHA-1 digests (FIPS 180-4), the one digest the client services library takes from the
// system's crypto library for its identifiers; not for security.
//
//   auto digest = platform::digest::sha1(bytes.data(), bytes.size());   // 20 bytes
//   platform::digest::Sha1Context context;                                // or piece by piece
//   context.update(a, n); context.update(b, m); auto same = context.final();
//
// A context is used by one thread and finished once. The digest comes from OpenSSL.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::digest {

inline constexpr size_t kSha1Length = 20;
using Sha1Digest = std::array<uint8_t, kSha1Length>;

class Sha1Context {
public:
    Sha1Context();
    ~Sha1Context();
    Sha1Context(const Sha1Context&) = delete;
    Sha1Context& operator=(const Sha1Context&) = delete;

    void update(const void* data, size_t length);
    Sha1Digest final();

private:
    struct State;
    std::unique_ptr<State> state_;
};

Sha1Digest sha1(const void* data, size_t length);

}  // namespace platform::digest
