// Any bytes of a settings file are read without harm: either no settings or a dictionary.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/proxy/SystemProxySettings.h"
#include "testing/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CFDictionaryRef settings = platform::proxy::SystemProxySettings::fromBytes(bytes);
    if (settings != nullptr) {
        ZV_FUZZ_CHECK(CFGetTypeID(settings) == CFDictionaryGetTypeID(), "settings are not a dictionary");
        CFRelease(settings);
    }
    return 0;
}
