// The form is told from the first bytes: "bplist0" begins the binary form, anything else is read
// as XML. Both readers are our own (BinaryPlistReader.h, XmlPlistReader.h).
#include "platform/plist/CFPropertyList.h"

#include <limits>

#include "platform/plist/BinaryPlistReader.h"
#include "platform/plist/XmlPlistReader.h"

namespace platform::plist {

CFPropertyListRef CreatePropertyList(std::string_view bytes, CFPropertyListFormat* format, std::string& reason) {
    reason.clear();
    if (bytes.empty()) {
        reason = "the data is empty";
        return nullptr;
    }
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const bool binary = IsBinaryPlist(raw, bytes.size());
    CFPropertyListRef root = binary ? ReadBinaryPlist(raw, bytes.size(), reason) : ReadXmlPlist(bytes, reason);
    if (root && format) {
        *format = binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
    }
    return root;
}

}  // namespace platform::plist

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags,
                                               CFPropertyListFormat* format, CFErrorRef* error) {
    if (error)
        *error = nullptr;
    if (data == nullptr)
        return nullptr;
    const CFIndex length = CFDataGetLength(data);
    std::string reason;
    return platform::plist::CreatePropertyList(
        std::string_view(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), static_cast<std::size_t>(length)),
        format, reason);
}
