// A later sensor with the same name replaces the earlier one, as the event system's services
// are walked in order: the dictionary keeps the last value given for a key.
#include "MacOSNative/macOS/External/HIDTemperatureSensors.h"

#include <vector>

#include "MacOSNative/macOS/External/CFOwned.h"
#include "platform/cf/CFString.h"
#include "platform/hoststats/TemperatureSensors.h"
#include "platform/plist/CFNumber.h"

extern "C" {

CFDictionaryRef ReadM1SensorsAt(const char* root) {
    using macosnative::CFOwned;
    std::vector<CFOwned<CFStringRef>> names;
    std::vector<CFOwned<CFNumberRef>> readings;
    for (const auto& [name, celsius] : platform::hoststats::TemperatureSensors(root ? root : "/").hwmon()) {
        CFOwned<CFStringRef> text(CFStringCreateWithCString(kCFAllocatorDefault, name.c_str(), kCFStringEncodingUTF8));
        if (!text) {
            continue;  // a name that is not UTF-8 names no sensor
        }
        names.push_back(std::move(text));
        readings.emplace_back(CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &celsius));
    }
    std::vector<CFTypeRef> keys;
    std::vector<CFTypeRef> values;
    for (std::size_t i = 0; i < names.size(); ++i) {
        keys.push_back(names[i].get());
        values.push_back(readings[i].get());
    }
    return CFDictionaryCreate(kCFAllocatorDefault, keys.data(), values.data(), static_cast<CFIndex>(keys.size()));
}

CFDictionaryRef ReadM1Sensors(void) {
    return ReadM1SensorsAt("/");
}
}
