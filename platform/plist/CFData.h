#pragma once
// Immutable byte buffers of the object model.
//
//   CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes, length);
//   Use(CFDataGetBytePtr(data), CFDataGetLength(data));
//   CFRelease(data);

#include <cstdint>
#include <vector>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"

namespace platform::cf {

class Data final : public Object {
public:
    explicit Data(std::vector<UInt8> bytes) : m_bytes(std::move(bytes)) {}

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override;

    const std::vector<UInt8>& Bytes() const noexcept { return m_bytes; }

private:
    std::vector<UInt8> m_bytes;
};

}  // namespace platform::cf

using CFDataRef = const platform::cf::Data*;

CFTypeID CFDataGetTypeID();
// A copy of `length` bytes (none when `bytes` is null and `length` is 0); null for a negative
// length or null bytes with a positive length.
CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
// Null for empty data.
const UInt8* CFDataGetBytePtr(CFDataRef data);
