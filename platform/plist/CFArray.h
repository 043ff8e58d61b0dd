#pragma once
// Immutable ordered collections of object references; the array holds a reference to each
// element and releases them when it goes.
//
//   CFTypeRef items[] = {first, second};
//   CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, items, 2);
//   CFTypeRef item = CFArrayGetValueAtIndex(array, 0);   // not retained for the caller

#include <vector>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"

namespace platform::cf {

class Array final : public Object {
public:
    // Retains every element.
    explicit Array(std::vector<CFTypeRef> elements);
    ~Array() override;

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override;

    const std::vector<CFTypeRef>& Elements() const noexcept { return m_elements; }

private:
    std::vector<CFTypeRef> m_elements;
};

}  // namespace platform::cf

using CFArrayRef = const platform::cf::Array*;

CFTypeID CFArrayGetTypeID();
// Retains each of the `count` values, which must not be null.
CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const CFTypeRef* values, CFIndex count);
CFIndex CFArrayGetCount(CFArrayRef array);
// Null for an index out of range.
CFTypeRef CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
