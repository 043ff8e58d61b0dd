// Routing messages from any bytes: decoding never reads outside the buffer (the sanitizers
// watch), and every change it reports is of a kind the store handles.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/netconfig/RouteMessageDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using platform::netconfig::RouteChange;
    for (const RouteChange& change : platform::netconfig::decodeRouteMessages(data, size)) {
        if (change.kind != RouteChange::Kind::link && !change.name.empty()) {
            std::fprintf(stderr, "route messages: an address change carries a link name\n");
            std::abort();
        }
    }
    return 0;
}
