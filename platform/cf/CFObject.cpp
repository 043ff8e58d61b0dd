// Reference counting and type ids of the object model, and the C entry points over them.
#include "platform/cf/CFObject.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Fatal.h"

namespace platform::cf {

namespace {

struct TypeRegistry {
    std::mutex mutex;
    std::vector<std::string> names;  // index + 1 is the id
};

// The function-local static is built on first use, so a kind that registers while another file's
// globals are still being initialised finds it ready.
TypeRegistry& Registry() {
    static TypeRegistry registry;
    return registry;
}

}  // namespace

void Object::Release() const noexcept {
    // fetch_sub returns the count before the drop, so 1 means this call removed the last owner.
    // The acquire-release order makes writes by earlier owners visible to the thread that destroys
    // the object.
    if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Deletes through the virtual destructor, so the kind's own members are destroyed too.
        std::unique_ptr<const Object> last(this);
    }
}

const Object& Object::FromRef(CFTypeRef ref) {
    return *static_cast<const Object*>(ref);
}

CFTypeID RegisterTypeID(const char* kindName) {
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    registry.names.emplace_back(kindName);
    // The size after the append is the new id: the first kind gets 1, and 0 never names a kind.
    return registry.names.size();
}

const char* TypeIDName(CFTypeID id) {
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    if (id == 0 || id > registry.names.size())
        return "";
    return registry.names[id - 1].c_str();
}

}  // namespace platform::cf

using platform::cf::Object;

CFTypeRef CFRetain(CFTypeRef object) {
    if (object == nullptr)
        platform::base::fatal("CFRetain: null reference");
    Object::FromRef(object).Retain();
    return object;
}

void CFRelease(CFTypeRef object) {
    if (object == nullptr)
        platform::base::fatal("CFRelease: null reference");
    Object::FromRef(object).Release();
}

CFTypeID CFGetTypeID(CFTypeRef object) {
    if (object == nullptr)
        platform::base::fatal("CFGetTypeID: null reference");
    return Object::FromRef(object).GetTypeID();
}

CFIndex CFGetRetainCount(CFTypeRef object) {
    if (object == nullptr)
        platform::base::fatal("CFGetRetainCount: null reference");
    return Object::FromRef(object).RetainCount();
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    if (a == nullptr || b == nullptr)
        platform::base::fatal("CFEqual: null reference");
    if (a == b)
        return true;
    const Object& left = Object::FromRef(a);
    const Object& right = Object::FromRef(b);
    // The ids must be compared first, because a kind's Equals may cast its argument without
    // checking it.
    return left.GetTypeID() == right.GetTypeID() && left.Equals(right);
}
