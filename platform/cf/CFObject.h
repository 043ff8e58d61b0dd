#pragma once
// Base of every object kind behind a CFTypeRef, and the registry of type ids.
//
// A new kind derives from Object, registers its id once and is created through Create:
//
//   class Number final : public platform::cf::Object {
//   public:
//       static CFTypeID TypeID() { static const CFTypeID id = RegisterTypeID("CFNumber"); return id; }
//       CFTypeID GetTypeID() const noexcept override { return TypeID(); }
//       ...
//   };
//   CFNumberRef ref = platform::cf::Object::Create<Number>(value);
//
// The handle types of the C interface point at the kind's class, whose Object base sits at the
// start of the object (single inheritance), so a CFTypeRef converts back to its Object.

#include <atomic>
#include <memory>
#include <utility>

#include "platform/cf/CFBase.h"

namespace platform::cf {

class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    virtual CFTypeID GetTypeID() const noexcept = 0;
    // Called only with another object of the same kind.
    virtual bool Equals(const Object& other) const = 0;

    // Makes a new object with a count of one, owned by the caller.
    template <typename Kind, typename... Args>
    static const Kind* Create(Args&&... args) {
        return std::make_unique<Kind>(std::forward<Args>(args)...).release();
    }

    void Retain() const noexcept { m_count.fetch_add(1, std::memory_order_relaxed); }
    void Release() const noexcept;
    CFIndex RetainCount() const noexcept { return m_count.load(std::memory_order_relaxed); }

    static const Object& FromRef(CFTypeRef ref);

protected:
    Object() = default;

private:
    mutable std::atomic<CFIndex> m_count{1};
};

// A process-wide unique id for a kind, in registration order, starting at 1.
CFTypeID RegisterTypeID(const char* kindName);

// The kind's name as registered, or "" for an unknown id.
const char* TypeIDName(CFTypeID id);

// The object behind a reference, checked to be of the given kind; null when it is another kind.
template <typename Kind>
const Kind* CastRef(CFTypeRef ref) {
    if (ref == nullptr)
        return nullptr;
    const Object& object = Object::FromRef(ref);
    return object.GetTypeID() == Kind::TypeID() ? static_cast<const Kind*>(&object) : nullptr;
}

}  // namespace platform::cf
