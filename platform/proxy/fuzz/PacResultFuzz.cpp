// Any text a script answers is read into entries without harm, and every entry kept has a
// port in range and a host without white space.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/proxy/PacResultParser.h"
#include "testing/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& entry : platform::proxy::PacResultParser::parse(text)) {
        ZV_FUZZ_CHECK(!entry.port || (*entry.port >= 0 && *entry.port <= 65535), "port out of range");
        ZV_FUZZ_CHECK(entry.host.find_first_of(" \t\r\n") == std::string::npos, "host holds white space");
        ZV_FUZZ_CHECK(entry.type != platform::proxy::PacProxyType::Direct || entry.host.empty(),
                      "a direct entry has a host");
    }
    return 0;
}
