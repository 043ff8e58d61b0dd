/*
 * Turns each mountinfo line into an entry by taking its words from left to right, with the lone
 * "-" dividing a part of varying length from the last three fields. Reading a file passes its text
 * to the line splitter, which hands each line to the line parser and drops those it refuses.
 * Escapes are decoded only after the split, since a decoded blank would break a path in two.
 */
#include "platform/procfs/MountInfo.h"

#include <charconv>

#include "platform/procfs/KernelFile.h"
#include "platform/procfs/KeyValueText.h"

namespace platform::procfs {
namespace {

// The blank-separated words of a line, one at a time.
class Words {
public:
    explicit Words(std::string_view line) : m_rest(line) {}

    std::optional<std::string_view> next() {
        const auto word = KeyValueText::wordOf(m_rest, 0);
        if (word) {
            // The word is a view into m_rest, so the pointer difference is the offset just past
            // it: after "36" in "36 35" the rest is " 35". When no word is left m_rest stays as it
            // is, and later calls find none either.
            m_rest = m_rest.substr(static_cast<std::size_t>(word->data() + word->size() - m_rest.data()));
        }
        return word;
    }

private:
    std::string_view m_rest;
};

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits that fit the target type, so a device such as "98:" or "98:0x"
    // is refused.
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

bool parseDevice(std::string_view text, MountInfoEntry& entry) {
    const auto colon = text.find(':');
    return colon != std::string_view::npos && parseNumber(text.substr(0, colon), entry.major) &&
           parseNumber(text.substr(colon + 1), entry.minor);
}

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

}  // namespace

std::string decodeMountInfoField(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t at = 0; at < field.size(); ++at) {
        // A first digit of at most 3 keeps the value within one byte (\377 is 255), and the size
        // check makes sure three characters follow the backslash.
        if (field[at] == '\\' && field.size() - at > 3 && field[at + 1] >= '0' && field[at + 1] <= '3' &&
            isOctal(field[at + 2]) && isOctal(field[at + 3])) {
            // For "\040" this gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            text.push_back(
                static_cast<char>((field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 + (field[at + 3] - '0')));
            // Skips the three digits; the loop's own step passes the backslash.
            at += 3;
            continue;
        }
        text.push_back(field[at]);
    }
    return text;
}

std::optional<MountInfoEntry> parseMountInfoLine(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    Words words(line);
    MountInfoEntry entry;
    const auto mountId = words.next();
    const auto parentId = words.next();
    const auto device = words.next();
    const auto root = words.next();
    const auto mountPoint = words.next();
    const auto options = words.next();
    // Testing the sixth word covers the five before it, because once the words run out none
    // follows. The dereferences after it rely on this order.
    if (!options || !parseNumber(*mountId, entry.mountId) || !parseNumber(*parentId, entry.parentId) ||
        !parseDevice(*device, entry)) {
        return std::nullopt;
    }
    entry.root = decodeMountInfoField(*root);
    entry.mountPoint = decodeMountInfoField(*mountPoint);
    entry.mountOptions = std::string(*options);
    // The number of optional fields varies, zero included, so only the "-" tells where they end; a
    // line that stops before it is refused.
    for (auto word = words.next();; word = words.next()) {
        if (!word) {
            return std::nullopt;
        }
        if (*word == "-") {
            break;
        }
        entry.optionalFields.emplace_back(*word);
    }
    const auto type = words.next();
    const auto source = words.next();
    const auto superOptions = words.next();
    if (!superOptions) {
        return std::nullopt;
    }
    entry.fileSystemType = decodeMountInfoField(*type);
    entry.source = decodeMountInfoField(*source);
    entry.superOptions = std::string(*superOptions);
    return entry;
}

std::vector<MountInfoEntry> parseMountInfo(std::string_view text) {
    std::vector<MountInfoEntry> entries;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (auto entry = parseMountInfoLine(text.substr(0, end))) {
            entries.push_back(std::move(*entry));
        }
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return entries;
}

std::optional<std::vector<MountInfoEntry>> readMountInfo(const std::filesystem::path& file, std::error_code& ec) {
    const auto text = readKernelFile(file, ec);
    if (!text) {
        return std::nullopt;
    }
    return parseMountInfo(*text);
}

}  // namespace platform::procfs
