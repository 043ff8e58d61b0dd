#include "MacOSNative/macOS/Common/CRecordStrings.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "platform/base/Fatal.h"

namespace macosnative {
namespace {

bool IsUtf8(const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size;) {
        // Runs of ASCII, the bulk of any report, sixty-four and then eight bytes at a time.
        std::uint64_t words[8];
        if (i + sizeof words <= size) {
            std::memcpy(words, bytes + i, sizeof words);
            const std::uint64_t any =
                words[0] | words[1] | words[2] | words[3] | words[4] | words[5] | words[6] | words[7];
            if ((any & 0x8080808080808080u) == 0) {
                i += sizeof words;
                continue;
            }
        }
        std::uint64_t eight = 0;
        if (i + 8 <= size && (std::memcpy(&eight, bytes + i, 8), (eight & 0x8080808080808080u) == 0)) {
            i += 8;
            continue;
        }
        const std::uint8_t lead = bytes[i];
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2;
            point = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3;
            point = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4;
            point = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > size) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xc0) != 0x80) {
                return false;
            }
            point = (point << 6) | (bytes[i + k] & 0x3f);
        }
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

bool isUtf8(std::string_view text) {
    return IsUtf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

char* makeCString(std::string_view text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) {
        // As the platform's allocator does when memory runs out.
        platform::base::fatalFailure("MacOSNative", "no memory for a record's text");
    }
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void copyCString(std::string_view text, char* array, std::int64_t capacity) {
    assert(capacity >= 1 && "every caller passes the whole field's size");
    if (capacity < 1) {
        return;
    }
    const auto size = static_cast<std::size_t>(capacity);
    std::size_t length = text.size() + 1;
    if (length >= size) {
        length = size - 1;
    }
    std::memset(array, 0, size);
    std::memcpy(array, text.data(), std::min(length, text.size()));
}

std::string toString(const platform::plist::PropertyValue& value) {
    if (const std::string* text = value.text()) {
        return *text;
    }
    if (const auto* number = value.number()) {
        return number->text();
    }
    if (const bool* boolean = value.boolean()) {
        return *boolean ? "1" : "0";
    }
    if (const auto* data = value.data()) {
        if (!IsUtf8(data->data(), data->size())) {
            return {};
        }
        return std::string(data->begin(), data->end());
    }
    return {};
}

std::string toString(const platform::plist::PropertyValue* value) {
    return value ? toString(*value) : std::string();
}

}  // namespace macosnative
