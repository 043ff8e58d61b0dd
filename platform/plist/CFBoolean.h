#pragma once
// Boolean objects of the object model. Each property-list boolean is an object of its own.
//
//   CFBooleanRef yes = CFBooleanCreate(true);
//   if (CFBooleanGetValue(yes)) ...

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"

namespace platform::cf {

class BooleanObject final : public Object {
public:
    explicit BooleanObject(bool value) : m_value(value) {}

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override;

    bool Value() const noexcept { return m_value; }

private:
    bool m_value;
};

}  // namespace platform::cf

using CFBooleanRef = const platform::cf::BooleanObject*;

CFTypeID CFBooleanGetTypeID();
CFBooleanRef CFBooleanCreate(bool value);
Boolean CFBooleanGetValue(CFBooleanRef boolean);
