/*
 * Keeps a growable list of references behind a mutex. Append retains each element and the
 * destructor releases it, so the two must stay in balance. Counting, indexing and comparing work
 * on a copy of the list that Elements takes under the lock. That copy holds plain pointers and
 * retains nothing, so its elements live only as long as the array or another owner keeps them.
 */
#include "platform/security/CFMutableArray.h"

namespace platform::security {

MutableArray::MutableArray(CFIndex capacity) {
    // A negative hint must not reach the cast, which would turn it into a huge size.
    if (capacity > 0) {
        m_elements.reserve(static_cast<std::size_t>(capacity));
    }
}

MutableArray::~MutableArray() {
    for (CFTypeRef element : m_elements) {
        CFRelease(element);
    }
}

CFTypeID MutableArray::TypeID() {
    static const CFTypeID id = cf::RegisterTypeID("CFMutableArray");
    return id;
}

// Each Elements call takes and drops one lock before the next begins, so comparing an array with
// itself, or two arrays in both directions at once, cannot deadlock. Elements must match in order
// as well as in number.
bool MutableArray::Equals(const Object& other) const {
    const auto mine = Elements();
    const auto theirs = static_cast<const MutableArray&>(other).Elements();
    if (mine.size() != theirs.size()) {
        return false;
    }
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (!CFEqual(mine[i], theirs[i])) {
            return false;
        }
    }
    return true;
}

void MutableArray::Append(CFTypeRef value) {
    CFRetain(value);
    std::lock_guard lock(m_mutex);
    m_elements.push_back(value);
}

std::vector<CFTypeRef> MutableArray::Elements() const {
    std::lock_guard lock(m_mutex);
    return m_elements;
}

}  // namespace platform::security

using platform::security::MutableArray;

CFTypeID CFArrayGetMutableTypeID() {
    return MutableArray::TypeID();
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks*) {
    return const_cast<MutableArray*>(platform::cf::Object::Create<MutableArray>(capacity));
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
    array->Append(value);
}

CFIndex CFArrayGetCount(CFMutableArrayRef array) {
    return static_cast<CFIndex>(array->Elements().size());
}

CFTypeRef CFArrayGetValueAtIndex(CFMutableArrayRef array, CFIndex index) {
    const auto elements = array->Elements();
    if (index < 0 || static_cast<std::size_t>(index) >= elements.size()) {
        return nullptr;
    }
    return elements[static_cast<std::size_t>(index)];
}
