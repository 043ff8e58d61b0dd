/*
 * Puts the CFArray calls on top of a counted object that owns a vector of references.
 * CFArrayCreate copies the caller's pointers into a vector and moves it into an Array, which pairs
 * one retain in its constructor with one release in its destructor.
 */
#include "platform/plist/CFArray.h"

namespace platform::cf {

Array::Array(std::vector<CFTypeRef> elements) : m_elements(std::move(elements)) {
    // Walks the member, since the parameter has been moved from.
    for (CFTypeRef element : m_elements)
        CFRetain(element);
}

Array::~Array() {
    for (CFTypeRef element : m_elements)
        CFRelease(element);
}

CFTypeID Array::TypeID() {
    static const CFTypeID id = RegisterTypeID("CFArray");
    return id;
}

bool Array::Equals(const Object& other) const {
    // The cast holds only if `other` is an Array, so types must be compared before this call.
    const auto& theirs = static_cast<const Array&>(other).m_elements;
    if (theirs.size() != m_elements.size())
        return false;
    for (std::size_t i = 0; i < theirs.size(); ++i)
        if (!CFEqual(m_elements[i], theirs[i]))
            return false;
    return true;
}

}  // namespace platform::cf

using platform::cf::Array;

CFTypeID CFArrayGetTypeID() {
    return Array::TypeID();
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const CFTypeRef* values, CFIndex count) {
    std::vector<CFTypeRef> elements;
    // With a count of zero or less, `values` is not read and the array is empty.
    if (count > 0)
        elements.assign(values, values + count);
    return platform::cf::Object::Create<Array>(std::move(elements));
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    return static_cast<CFIndex>(array->Elements().size());
}

CFTypeRef CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
    if (index < 0 || static_cast<std::size_t>(index) >= array->Elements().size())
        return nullptr;
    return array->Elements()[static_cast<std::size_t>(index)];
}
