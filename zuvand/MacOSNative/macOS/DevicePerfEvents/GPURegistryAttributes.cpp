// A memory size whose byte count passes 64 bits is left absent rather than wrapped.
#include "MacOSNative/macOS/DevicePerfEvents/GPURegistryAttributes.h"

#include <nlohmann/json.hpp>

#include "MacOSNative/macOS/Common/IORegistry.h"

namespace macosnative {
namespace {

using entry = IORegistry::entry;

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decodedUtf8(const platform::plist::PropertyData& bytes) {
    // Turns loosely typed registry properties into typed optional attributes, and those into a
    // result value. A reader answers absent when a property is missing or of the wrong kind, so
    // one bad property doesn't spoil the rest of the entry. The combined read fills a field set
    // from the single readers, and defaults are put in just at the end, when the result value is
    // made. Until then absent stays distinct from 0, which the merging of two records relies on.
    std::string text;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t lead = bytes[at];
        // A length of 0 marks a byte that can't start a character: a continuation byte, 0xc0, 0xc1
        // or anything above 0xf4.
        std::size_t length = 0;
        // The smallest code point that needs this many bytes; anything below it is an overlong
        // form and is refused later.
        std::uint32_t least = 0;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2, least = 0x80;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3, least = 0x800;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4, least = 0x10000;
        }
        // The range check comes first, so the loop below doesn't read continuation bytes beyond
        // the end of the data.
        bool valid = length != 0 && at + length <= bytes.size();
        // The mask strips the length bits of the lead byte, leaving five, four or three payload
        // bits for lengths 2, 3 and 4. The bytes c3 a9 give 0x03, then 0x03 << 6 | 0x29 = 0xe9.
        std::uint32_t code = length > 1 ? lead & (0xff >> (length + 1)) : lead;
        for (std::size_t next = 1; valid && next < length; ++next) {
            valid = (bytes[at + next] & 0xc0) == 0x80;
            code = (code << 6) | (bytes[at + next] & 0x3f);
        }
        // Well-formed bytes can still be invalid: e0 80 80 decodes to 0, below 0x800, and ed a0 80
        // to 0xd800, a surrogate.
        valid = valid && code >= least && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
        if (valid) {
            text.append(reinterpret_cast<const char*>(&bytes[at]), length);
            at += length;
        } else {
            text += "\xef\xbf\xbd";
            // Moves one byte, not the expected length, so that a good character right after a
            // broken one survives: e2 82 41 gives two replacements and then "A".
            at += 1;
        }
    }
    return text;
}

std::string trimmedOfNul(std::string text) {
    const auto first = text.find_first_not_of('\0');
    // Text made of NULs alone, or empty text, has no first position, and substr would throw if
    // given npos.
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of('\0') - first + 1);
}

}  // namespace

std::optional<std::string> GPURegistryReaders::model(const PropertyDictionary& properties) {
    const auto* value = properties.find(entry::model);
    if (value == nullptr) {
        return std::nullopt;
    }
    // The same property may be stored as raw bytes or as text. Bytes go through the decoder first,
    // and NUL padding is cut in both cases.
    if (const auto* data = value->data()) {
        return trimmedOfNul(decodedUtf8(*data));
    }
    if (const auto* text = value->text()) {
        return trimmedOfNul(*text);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> GPURegistryReaders::uint32Value(const PropertyDictionary& properties, const char* key) {
    const auto* value = properties.find(key);
    const auto* data = value ? value->data() : nullptr;
    if (data == nullptr || data->size() < 4) {
        return std::nullopt;
    }
    // The bytes are widened before shifting, since shifting a promoted int by 24 could reach its
    // sign bit. The bytes 86 80 00 00 give 0x8086.
    return std::uint32_t((*data)[0]) | (std::uint32_t((*data)[1]) << 8) | (std::uint32_t((*data)[2]) << 16) |
           (std::uint32_t((*data)[3]) << 24);
}

std::optional<std::string> GPURegistryReaders::acceleratorMatch(const PropertyDictionary& properties) {
    if (const auto* match = properties.text(entry::ioPCIMatch)) {
        return *match;
    }
    if (const auto* match = properties.text(entry::ioPCIPrimaryMatch)) {
        return *match;
    }
    return std::nullopt;
}

std::optional<platform::plist::PropertyNumber> GPURegistryReaders::perfStatsValue(const PropertyDictionary& properties,
                                                                                  const char* key) {
    const auto* statistics = properties.dictionary(entry::performanceStatistics);
    const auto* number = statistics ? statistics->number(key) : nullptr;
    // Returns a copy of the number, so the result doesn't depend on the dictionary staying alive.
    return number ? std::optional<platform::plist::PropertyNumber>(*number) : std::nullopt;
}

GPUAttributeFields GPURegistryReaders::read(const PropertyDictionary& properties) {
    GPUAttributeFields fields;
    fields.vendorId = uint32Value(properties, entry::vendorId);
    fields.deviceId = uint32Value(properties, entry::deviceId);
    if (const auto* integrated = properties.boolean(entry::integratedGPU)) {
        fields.integratedGPU = *integrated;
    }
    fields.acceleratorMatch = acceleratorMatch(properties);
    fields.model = model(properties);
    if (const auto* megabytes = properties.number(entry::vramTotalMB)) {
        const std::uint64_t mb = megabytes->asUInt64();
        // 2^44 megabytes times 2^20 is exactly 2^64, the first product that doesn't fit. 8192 MB
        // gives 8589934592 bytes. A refused size leaves the field absent without trying the
        // allocated memory below, which is consulted just when there is no VRAM number.
        if (mb < (std::uint64_t(1) << 44)) {
            fields.totalMemory = mb * 1048576;
        }
    } else if (const auto allocated = perfStatsValue(properties, entry::allocSystemMemory)) {
        // Taken over as it is, without the megabyte scaling used above.
        fields.totalMemory = allocated->asUInt64();
    }
    if (const auto utilization = perfStatsValue(properties, entry::deviceUtilization)) {
        fields.gpuUtilization = static_cast<std::uint32_t>(utilization->asUInt64());
    }
    return fields;
}

// Here absent values turn into defaults, after which a missing identifier can't be told from 0.
// The two match texts served the pairing and are not passed on.
GPUPerfInfo makeGPUPerfInfo(const GPURegistryAttributes& attributes) {
    GPUPerfInfo info;
    info.model = attributes.model().value_or("Unidentified GPU");
    info.vendorId = attributes.vendorId().value_or(0);
    info.deviceId = attributes.deviceId().value_or(0);
    info.totalMemory = attributes.totalMemory().value_or(0);
    info.integratedGPU = attributes.integratedGPU().value_or(false) ? 1 : 0;
    info.gpuUtilization = attributes.gpuUtilization().value_or(0);
    return info;
}

std::string GPUPerfInfo::debugDescription() const {
    return nlohmann::ordered_json{{"model", model},
                                  {"vendorId", vendorId},
                                  {"deviceId", deviceId},
                                  {"totalMemory", totalMemory},
                                  {"integratedGPU", integratedGPU},
                                  {"gpuUtilization", gpuUtilization}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace macosnative
