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

}  // namespace

bool XmlPlistNestsWithin(const char* bytes, std::size_t size, std::size_t maxDepth) {
    const std::string_view text(bytes, size);
    std::size_t depth = 0;
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            at = PastNext(text, at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            at = PastNext(text, at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            at = PastNext(text, at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            at = PastNext(text, at + 2, ">");
        } else if (rest.starts_with("</")) {
            // Unbalanced text is the parser's to refuse.
            if (depth > 0)
                --depth;
            at = PastNext(text, at + 2, ">");
        } else {
            bool empty = false;
            at = PastTag(text, at + 1, empty);
            if (!empty && ++depth > maxDepth)
                return false;
        }
    }
    return true;
}

}  // namespace platform::plist
