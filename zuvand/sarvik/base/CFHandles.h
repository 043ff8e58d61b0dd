#pragma once
// Owners of object-model references, released with CFRelease.
//
//   sarvik::unique_cfref<CFStringRef> text(sarvik::macos::CreateCFStringFromString("abc"));
//   sarvik::unique_cfstring same(...);    // the common case has its own name

#include <cstddef>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFString.h"
#include "sarvik/base/Handles.h"

namespace sarvik {

template <typename Ref>
using unique_cfref = unique_handle<Ref, &::CFRelease, std::nullptr_t, nullptr>;

using unique_cftype = unique_cfref<CFTypeRef>;
using unique_cfstring = unique_cfref<CFStringRef>;

}  // namespace sarvik
