// Property-list bytes of any kind through the reader, and what it reads through both writers and
// back: the read ends in values or in a refusal, never an abort, and every value read is written
// and read again the same (a NaN real or date as a NaN). The XML writer may refuse what its form
// cannot hold (U+0000, dates beyond its text form); the binary writer only a text not UTF-8,
// which the readers never give.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/plist/PropertyListCodec.h"
#include "testing/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using platform::plist::parsePropertyList;
    using platform::plist::PropertyListFormat;
    using platform::plist::serializePropertyList;
    const auto read = parsePropertyList(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read) {
        return 0;
    }
    const auto binary = serializePropertyList(*read, PropertyListFormat::Binary);
    ZV_FUZZ_CHECK(binary.has_value(), "the binary writer refuses a list the reader gave");
    PropertyListFormat format = PropertyListFormat::Xml;
    const auto again = parsePropertyList(*binary, &format);
    ZV_FUZZ_CHECK(again.has_value(), "a list the binary writer wrote does not read");
    ZV_FUZZ_CHECK(format == PropertyListFormat::Binary, "the binary writer's list reads as another form");
    ZV_FUZZ_CHECK(again->sameAs(*read), "a list read, written in binary and read again differs");
    if (const auto xml = serializePropertyList(*read, PropertyListFormat::Xml)) {
        const auto fromXml = parsePropertyList(*xml, &format);
        ZV_FUZZ_CHECK(fromXml.has_value(), "a list the XML writer wrote does not read");
        ZV_FUZZ_CHECK(format == PropertyListFormat::Xml, "the XML writer's list reads as another form");
        ZV_FUZZ_CHECK(fromXml->sameAs(*read), "a list read, written in XML and read again differs");
    }
    return 0;
}
