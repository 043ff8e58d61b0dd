#pragma once
// Growable arrays of object references, as the security calls take their certificates and
// policies; the array holds a reference to each element and releases them when it goes.
//
//   CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 2, &kCFTypeArrayCallBacks);
//   CFArrayAppendValue(array, certificate);        // retained by the array
//   CFIndex count = CFArrayGetCount(array);
//   CFRelease(array);
//
// Only the standard type callbacks exist: elements are always retained. An array is changed by
// one thread at a time; reading while no one changes it is safe from any thread.

#include <mutex>
#include <vector>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"

struct CFArrayCallBacks {
    CFIndex version;
};
inline constexpr CFArrayCallBacks kCFTypeArrayCallBacks{0};

namespace platform::security {

class MutableArray final : public cf::Object {
public:
    explicit MutableArray(CFIndex capacity);
    ~MutableArray() override;

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override;

    void Append(CFTypeRef value);
    std::vector<CFTypeRef> Elements() const;

private:
    mutable std::mutex m_mutex;
    std::vector<CFTypeRef> m_elements;
};

}  // namespace platform::security

using CFMutableArrayRef = platform::security::MutableArray*;

CFTypeID CFArrayGetMutableTypeID();
// A new empty array owned by the caller; `capacity` is a hint (0: no limit).
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity, const CFArrayCallBacks* callBacks);
// Retains the value, which must not be null.
void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
CFIndex CFArrayGetCount(CFMutableArrayRef array);
// Null for an index out of range; not retained for the caller.
CFTypeRef CFArrayGetValueAtIndex(CFMutableArrayRef array, CFIndex index);
