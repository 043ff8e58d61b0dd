#include "platform/plist/XmlPlistScreen.h"

#include <string_view>

namespace platform::plist {
namespace {

// Where the text after `from` holds `end`, just past it; the text's size when it does not.
std::size_t PastNext(std::string_view text, std::size_t from, std::string_view end) {
    const std::size_t found = text.find(end, from);
    return found == std::string_view::npos ? text.size() : found + end.size();
}

// Just past the '>' that ends the tag starting at `from`, passing over quoted attribute values;
// `empty` tells whether it is an empty-element tag ("/>").
std::size_t PastTag(std::string_view text, std::size_t from, bool& empty) {
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            empty = i > from && text[i - 1] == '/';
            return i + 1;
        }
    }
    empty = false;
    return text.size();
}

// Whether the tag starting at `from` (just past its '<') is a start tag of the element `name`.
bool IsStartTagOf(std::string_view text, std::size_t from, std::string_view name) {
    if (text.substr(from, name.size()) != name || from + name.size() >= text.size())
        return false;
    const char after = text[from + name.size()];
    return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\r' || after == '\n';
}

// One tag of the text: where its '<' stands, just past its end, and its kind.
struct Tag {
    std::size_t start = 0;
    std::size_t end = 0;
    bool closing = false;  // an end tag
    bool empty = false;    // an empty-element tag
};

// Calls `visit` with each start, end and empty-element tag in the text's order, passing over
// comments, character data sections, processing instructions and declarations, until it answers
// false; false then.
template <typename Visit>
bool ForEachTag(std::string_view text, Visit visit) {
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        Tag tag{.start = at};
        if (rest.starts_with("<!--")) {
            at = PastNext(text, at + 4, "-->");
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            at = PastNext(text, at + 9, "]]>");
            continue;
        }
        if (rest.starts_with("<?")) {
            at = PastNext(text, at + 2, "?>");
            continue;
        }
        if (rest.starts_with("<!")) {
            at = PastNext(text, at + 2, ">");
            continue;
        }
        if (rest.starts_with("</")) {
            tag.closing = true;
            tag.end = at = PastNext(text, at + 2, ">");
        } else {
            tag.end = at = PastTag(text, at + 1, tag.empty);
        }
        if (!visit(tag))
            return false;
    }
    return true;
}

}  // namespace

bool XmlPlistNestsWithin(const char* bytes, std::size_t size, std::size_t maxDepth) {
    std::size_t depth = 0;
    return ForEachTag(std::string_view(bytes, size), [&](const Tag& tag) {
        if (tag.closing) {
            // Unbalanced text is the parser's to refuse.
            if (depth > 0)
                --depth;
            return true;
        }
        return tag.empty || ++depth <= maxDepth;
    });
}

std::string NumberXmlPlistKeys(std::string_view text) {
    std::string numbered;
    numbered.reserve(text.size() + text.size() / 8);
    std::size_t keys = 0;
    std::size_t copied = 0;
    ForEachTag(text, [&](const Tag& tag) {
        // An empty key element (which libplist refuses) and an unended tag stay as they are.
        const bool ended = tag.end < text.size() || text.back() == '>';
        if (tag.closing || tag.empty || !ended || !IsStartTagOf(text, tag.start + 1, "key"))
            return true;
        numbered.append(text, copied, tag.end - copied);
        numbered += std::to_string(keys++);
        numbered += ':';
        copied = tag.end;
        return true;
    });
    numbered.append(text, copied, std::string_view::npos);
    return numbered;
}

std::string_view WithoutKeyNumber(std::string_view key) {
    const std::size_t colon = key.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return key;
    for (std::size_t i = 0; i < colon; ++i)
        if (key[i] < '0' || key[i] > '9')
            return key;
    return key.substr(colon + 1);
}

}  // namespace platform::plist
