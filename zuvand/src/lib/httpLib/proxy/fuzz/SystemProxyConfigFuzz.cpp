// Any settings file is read into a configuration without harm, and a configuration read is
// one the session can use: a PAC type with a URL, or a fixed proxy with host and port.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/proxy/SystemProxySettings.h"
#include "src/lib/httpLib/proxy/HttpSystemProxySettings.h"
#include "testing/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CFDictionaryRef settings = platform::proxy::SystemProxySettings::fromBytes(bytes);
    auto config = telemetry::HttpSystemProxySettings::FromDictionary(settings);
    if (config) {
        using telemetry::HttpProxyType;
        ZV_FUZZ_CHECK(config->type != HttpProxyType::None, "a configuration of no proxy");
        ZV_FUZZ_CHECK(config->type == HttpProxyType::Static ? config->staticProxy.find(':') != std::string::npos
                                                            : !config->pacUrl.empty(),
                      "a configuration without its address");
    }
    if (settings != nullptr)
        CFRelease(settings);
    return 0;
}
