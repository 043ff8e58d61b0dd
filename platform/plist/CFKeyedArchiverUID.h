#pragma once
// The object-reference numbers of archived property lists. No configuration reader uses them;
// they exist so such a list reads whole and its readers can tell them from other kinds.

#include <cstdint>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"

namespace platform::cf {

class KeyedArchiverUID final : public Object {
public:
    explicit KeyedArchiverUID(std::uint64_t value) : m_value(value) {}

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override;

    std::uint64_t Value() const noexcept { return m_value; }

private:
    std::uint64_t m_value;
};

}  // namespace platform::cf

using CFKeyedArchiverUIDRef = const platform::cf::KeyedArchiverUID*;

CFTypeID CFKeyedArchiverUIDGetTypeID();
