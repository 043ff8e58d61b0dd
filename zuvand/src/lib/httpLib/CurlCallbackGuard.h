#pragma once
// The body of every function the library hands to libcurl or OpenSSL as a callback. Those are C:
// an exception thrown through them (an allocation that fails while a body grows, say) ends the
// process. The guard turns it into the callback's failure value, so the transfer or handshake
// fails like any other and the caller gets a response.
//
//   static size_t OnBody(char* data, size_t size, size_t count, void* task) noexcept {
//       return GuardCurlCallback(size_t{0}, [&] { ...; return size * count; });
//   }
//
// Stateless; any thread.

namespace telemetry {

template <typename Result, typename Work>
Result GuardCurlCallback(Result failure, Work&& work) noexcept {
    try {
        return work();
    } catch (...) {
        return failure;
    }
}

}  // namespace telemetry
