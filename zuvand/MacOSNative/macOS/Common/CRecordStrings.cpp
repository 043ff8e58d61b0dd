#include "MacOSNative/macOS/Common/CRecordStrings.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "platform/base/Fatal.h"

namespace macosnative {
namespace {

std::uint64_t WordAt(const std::uint8_t* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// `ascii`, when given, learns whether no byte is past ASCII.
bool IsUtf8(const std::uint8_t* bytes, std::size_t size, bool* ascii = nullptr) {
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    bool high = false;
    for (std::size_t i = 0; i < size;) {
        // Runs of ASCII, the bulk of any report, sixty-four and then eight bytes at a time, in a
        // loop of their own.
        while (i + 64 <= size &&
               ((WordAt(bytes + i) | WordAt(bytes + i + 8) | WordAt(bytes + i + 16) | WordAt(bytes + i + 24) |
                 WordAt(bytes + i + 32) | WordAt(bytes + i + 40) | WordAt(bytes + i + 48) | WordAt(bytes + i + 56)) &
                kHighs) == 0) {
            i += 64;
        }
        while (i + 8 <= size && (WordAt(bytes + i) & kHighs) == 0) {
            i += 8;
        }
        if (i >= size) {
            break;
        }
        const std::uint8_t lead = bytes[i];
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        high = true;
        if ((lead & 0xe0) == 0xc0) {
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
    if (ascii != nullptr) {
        *ascii = !high;
    }
    return true;
}

}  // namespace

bool isUtf8(std::string_view text) {
    return IsUtf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

bool isUtf8(std::string_view text, bool& ascii) {
    return IsUtf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &ascii);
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
