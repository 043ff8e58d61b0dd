/*
 * Hashes service records by their identity and converts them to and from property list
 * dictionaries. The keys written by encoded are the ones decoded asks for, so they have to change
 * together.
 */
#include "MacOSNative/macOS/ServiceEvents/ServiceInfo.h"

#include <functional>

namespace macosnative {

using platform::plist::PropertyDictionary;
using platform::plist::PropertyValue;

ServiceInfo::ServiceInfo(std::string serviceText, std::string programText, std::string userText)
    : service(std::move(serviceText)), program(std::move(programText)), user(std::move(userText)) {}

std::size_t ServiceInfo::Hash::operator()(const ServiceInfo& info) const {
    // Must use the same fields as operator==: if the program were mixed in, equal records could
    // land in different buckets. Joining without a separator lets "ab" + "c" and "a" + "bc" share
    // a hash, which equality then tells apart.
    return std::hash<std::string>()(info.service + info.user);
}

PropertyValue ServiceInfo::encoded() const {
    PropertyDictionary entry;
    entry.set("service", PropertyValue(service));
    entry.set("program", PropertyValue(program));
    entry.set("user", PropertyValue(user));
    return PropertyValue(std::move(entry));
}

std::optional<ServiceInfo> ServiceInfo::decoded(const PropertyValue& value) {
    const PropertyDictionary* entry = value.dictionary();
    if (entry == nullptr) {
        return std::nullopt;
    }
    const std::string* service = entry->text("service");
    const std::string* program = entry->text("program");
    const std::string* user = entry->text("user");
    if (!service || !program || !user) {
        return std::nullopt;
    }
    return ServiceInfo(*service, *program, *user);
}

}  // namespace macosnative
