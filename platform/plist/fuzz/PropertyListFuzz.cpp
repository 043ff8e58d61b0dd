// Property-list bytes of any kind through the reader, and what it reads through the binary
// writer and back: the read ends in values or in a refusal, never an abort, and every value read
// is written and read again unchanged (a date to the microsecond libplist reads it to).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/plist/PropertyListCodec.h"
#include "testing/fuzz/FuzzCheck.h"

namespace {

using platform::plist::PropertyValue;

bool Same(const PropertyValue& left, const PropertyValue& right) {
    if (left.kind() != right.kind()) {
        return false;
    }
    if (const auto* date = left.date()) {
        const double there = right.date()->secondsSince1970;
        return std::isnan(date->secondsSince1970) ? std::isnan(there) : std::fabs(date->secondsSince1970 - there) < 1e-5;
    }
    if (const auto* number = left.number()) {
        return *number == *right.number() || (number->isFloat() && std::isnan(number->asDouble()) &&
                                              right.number()->isFloat() && std::isnan(right.number()->asDouble()));
    }
    if (const auto* array = left.array()) {
        if (array->size() != right.array()->size()) {
            return false;
        }
        for (std::size_t at = 0; at < array->size(); ++at) {
            if (!Same((*array)[at], (*right.array())[at])) {
                return false;
            }
        }
        return true;
    }
    if (const auto* dictionary = left.dictionary()) {
        const auto& entries = dictionary->entries();
        const auto& theirs = right.dictionary()->entries();
        if (entries.size() != theirs.size()) {
            return false;
        }
        for (std::size_t at = 0; at < entries.size(); ++at) {
            if (entries[at].first != theirs[at].first || !Same(entries[at].second, theirs[at].second)) {
                return false;
            }
        }
        return true;
    }
    return left == right;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using platform::plist::parsePropertyList;
    using platform::plist::PropertyListFormat;
    using platform::plist::serializePropertyList;
    const auto read = parsePropertyList(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read) {
        return 0;
    }
    const auto written = serializePropertyList(*read, PropertyListFormat::Binary);
    // Only a text that is not UTF-8 or holds U+0000 is refused, and the reader can give the
    // latter from UTF-16.
    if (!written) {
        return 0;
    }
    PropertyListFormat format = PropertyListFormat::Xml;
    const auto again = parsePropertyList(*written, &format);
    ZV_FUZZ_CHECK(again.has_value(), "a list the binary writer wrote does not read");
    ZV_FUZZ_CHECK(format == PropertyListFormat::Binary, "the binary writer's list reads as another form");
    ZV_FUZZ_CHECK(Same(*again, *read), "a list read, written and read again differs");
    return 0;
}
