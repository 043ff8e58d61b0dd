// The nesting is counted over the brackets outside strings; inside a string only the end quote
// matters, and an escaped character is never one.
#include "sarvik/base/JsonDocument.h"

namespace sarvik {

bool JsonNestsWithin(std::string_view text, std::size_t maxNesting) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > maxNesting)
                    return false;
                break;
            case ']':
            case '}':
                // Unbalanced text is the parser's to refuse.
                if (depth > 0)
                    --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

nlohmann::json ParseJsonDocument(std::string_view text) {
    if (!JsonNestsWithin(text))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
}

}  // namespace sarvik
