// One pass over the text with an explicit stack of the inline tables and arrays open on it, so
// the count itself never recurses. A key adds one level for each of its dotted names; a header
// sets the level of the lines below it ([[...]] one more, for its array); an inline table or
// array opens at the level of its key, an array's elements one below it. Strings and comments
// are skipped as TOML delimits them, so a bracket or a dot inside them counts for nothing.
#include "sarvik/config/TomlNesting.h"

#include <vector>

namespace sarvik::config {
namespace {

class NestingCount {
public:
    NestingCount(std::string_view text, std::size_t maxNesting) : m_text(text), m_max(maxNesting) {}

    bool Within() {
        while (m_at < m_text.size()) {
            if (!(m_open.empty() ? TopLevelStep() : InlineStep()))
                return false;
        }
        return true;
    }

private:
    struct Container {
        bool table;  // an inline table, else an array
        std::size_t level;
        bool expectsKey;
    };

    char Peek(std::size_t ahead = 0) const { return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0'; }
    bool AtLineEnd() const { return m_at >= m_text.size() || Peek() == '\n' || Peek() == '\r'; }

    void SkipBlanks() {
        while (Peek() == ' ' || Peek() == '\t')
            ++m_at;
    }
    void SkipToLineEnd() {
        while (!AtLineEnd())
            ++m_at;
    }

    // At a quote: the whole string, single-line or multi-line, basic or literal.
    void SkipString() {
        const char quote = Peek();
        const bool basic = quote == '"';
        if (Peek(1) == quote && Peek(2) == quote) {
            m_at += 3;
            while (m_at < m_text.size()) {
                if (basic && Peek() == '\\') {
                    m_at += 2;
                } else if (Peek() == quote && Peek(1) == quote && Peek(2) == quote) {
                    m_at += 3;
                    // Up to two quotes of the content may stand right before the closing three.
                    for (int extra = 0; extra < 2 && Peek() == quote; ++extra)
                        ++m_at;
                    return;
                } else {
                    ++m_at;
                }
            }
            return;
        }
        ++m_at;
        while (!AtLineEnd()) {
            if (basic && Peek() == '\\') {
                m_at += 2;
            } else if (Peek() == quote) {
                ++m_at;
                return;
            } else {
                ++m_at;
            }
        }
    }

    // The dotted names of a key up to `end` (or the line's end, a comment, a separator).
    std::size_t KeyNames(char end) {
        std::size_t names = 1;
        for (SkipBlanks(); !AtLineEnd(); SkipBlanks()) {
            const char c = Peek();
            if (c == end || c == '#' || c == ',' || c == '}' || c == ']') {
                break;
            }
            if (c == '"' || c == '\'') {
                SkipString();
            } else {
                names += c == '.' ? 1 : 0;
                ++m_at;
            }
        }
        return names;
    }

    // A value at that level: a container opens, a string or any other value is passed over.
    bool Value(std::size_t level) {
        if (level > m_max)
            return false;
        SkipBlanks();
        const char c = Peek();
        if (c == '{' || c == '[') {
            ++m_at;
            m_open.push_back({c == '{', level, c == '{'});
        } else if (c == '"' || c == '\'') {
            SkipString();
        } else {
            while (!AtLineEnd() && Peek() != ',' && Peek() != ']' && Peek() != '}' && Peek() != '#')
                ++m_at;
        }
        return true;
    }

    bool TopLevelStep() {
        SkipBlanks();
        const char c = Peek();
        if (c == '\n' || c == '\r') {
            ++m_at;
            return true;
        }
        if (c == '#') {
            SkipToLineEnd();
            return true;
        }
        if (c == '[') {
            ++m_at;
            const bool arrayOfTables = Peek() == '[';
            m_at += arrayOfTables ? 1 : 0;
            m_tableLevel = KeyNames(']') + (arrayOfTables ? 1 : 0);
            SkipToLineEnd();
            return m_tableLevel <= m_max;
        }
        const std::size_t names = KeyNames('=');
        if (Peek() != '=') {
            SkipToLineEnd();
            return true;
        }
        ++m_at;
        return Value(m_tableLevel + names);
    }

    bool InlineStep() {
        SkipBlanks();
        Container& top = m_open.back();
        const char c = Peek();
        if (c == '\n' || c == '\r' || c == '#') {
            if (c == '#')
                SkipToLineEnd();
            else
                ++m_at;
            // Only an array may go on past its line; a table that does is the parser's to refuse.
            if (top.table)
                m_open.clear();
            return true;
        }
        if (c == ',') {
            ++m_at;
            top.expectsKey = top.table;
            return true;
        }
        if (c == '}' || c == ']') {
            ++m_at;
            m_open.pop_back();
            return true;
        }
        if (!top.table)
            return Value(top.level + 1);
        if (!top.expectsKey) {
            // A value not followed by a separator: not TOML.
            m_open.clear();
            SkipToLineEnd();
            return true;
        }
        const std::size_t level = top.level;
        const std::size_t names = KeyNames('=');
        if (Peek() != '=') {
            m_open.clear();
            SkipToLineEnd();
            return true;
        }
        ++m_at;
        m_open.back().expectsKey = false;
        return Value(level + names);
    }

    const std::string_view m_text;
    const std::size_t m_max;
    std::size_t m_at = 0;
    std::size_t m_tableLevel = 0;
    std::vector<Container> m_open;
};

}  // namespace

bool TomlNestsWithin(std::string_view text, std::size_t maxNesting) {
    return NestingCount(text, maxNesting).Within();
}

}  // namespace sarvik::config
