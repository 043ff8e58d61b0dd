#pragma once
// Writing a fuzz input into one end of a socket pair, for targets that drive a decoder through
// its real receive path.
//
//   SendAll(peer, bytes.data(), bytes.size());   // the other end reads it
//
// Blocking; the caller keeps what it writes within what the socket holds when nothing reads
// concurrently. No state; any thread.

#include <cstddef>
#include <cstdint>

namespace zv::fuzz {

// Sends every byte (never raising SIGPIPE); a failed check when the socket refuses them.
void SendAll(int fd, const std::uint8_t* bytes, std::size_t size);

}  // namespace zv::fuzz
