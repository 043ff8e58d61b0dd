#pragma once
// One owned reference of the object model (platform/cf), released when its owner goes, for the
// objects the module's C functions create and hand on.
//
//   CFOwned<CFDictionaryRef> sensors(ReadM1Sensors());
//   CFIndex count = CFDictionaryGetCount(sensors.get());
#include <memory>
#include <type_traits>

#include "platform/cf/CFBase.h"

namespace macosnative {

struct CFReleaser {
    void operator()(CFTypeRef object) const {
        if (object != nullptr) {
            CFRelease(object);
        }
    }
};

template <typename Ref>
using CFOwned = std::unique_ptr<std::remove_pointer_t<Ref>, CFReleaser>;

}  // namespace macosnative
