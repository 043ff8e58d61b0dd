// Recursive-descent parser of the requirement language (see CodeRequirement.h): a tokenizer of
// words, the punctuation "[", "]", "=" and quoted strings, then terms joined by "and".
#include "platform/codesign/CodeRequirement.h"

#include <cctype>

namespace platform::codesign {
namespace {

struct Token {
    enum class Kind { Word, String, Punct, End };
    Kind kind = Kind::End;
    std::string text;
};

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_';
}

}  // namespace

class CodeRequirement::Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    std::optional<CodeRequirement> Run(std::string* reason) {
        CodeRequirement requirement;
        bool ok = Advance() && ParseTerm(requirement);
        while (ok && m_token.kind == Token::Kind::Word && m_token.text == "and") {
            ok = Advance() && ParseTerm(requirement);
        }
        if (ok && m_token.kind != Token::Kind::End) {
            ok = Fail("unexpected '" + m_token.text + "'");
        }
        if (!ok) {
            if (reason != nullptr) {
                *reason = m_error;
            }
            return std::nullopt;
        }
        return requirement;
    }

private:
    bool ParseTerm(CodeRequirement& requirement) {
        if (AcceptWord("anchor")) {
            if (AcceptWord("trusted")) {
                requirement.m_namesTrustAnchor = true;
                return true;
            }
            if (AcceptWord("apple") && AcceptWord("generic")) {
                requirement.m_namesTrustAnchor = true;
                return true;
            }
            return Fail("unknown anchor term");
        }
        if (AcceptWord("certificate")) {
            if (!AcceptWord("leaf") || !AcceptPunct('[') || !AcceptWord("subject.CN") || !AcceptPunct(']') ||
                !AcceptPunct('=')) {
                return Fail("only certificate leaf[subject.CN] = \"...\" is understood");
            }
            if (m_token.kind != Token::Kind::String) {
                return Fail("expected a quoted common name");
            }
            auto pattern = MakePattern(m_token.text);
            if (!pattern) {
                return false;
            }
            requirement.m_commonNames.push_back(std::move(*pattern));
            return Advance();
        }
        return Fail(m_token.kind == Token::Kind::End ? "expected a term" : "unknown term '" + m_token.text + "'");
    }

    std::optional<CommonNamePattern> MakePattern(std::string text) {
        CommonNamePattern pattern;
        if (!text.empty() && text.front() == '*') {
            pattern.anyPrefix = true;
            text.erase(0, 1);
        }
        if (!text.empty() && text.back() == '*') {
            pattern.anySuffix = true;
            text.pop_back();
        }
        if (text.empty() || text.find('*') != std::string::npos) {
            Fail("a common name needs text and may have '*' only at its ends");
            return std::nullopt;
        }
        pattern.text = std::move(text);
        return pattern;
    }

    bool AcceptWord(std::string_view word) {
        if (m_token.kind != Token::Kind::Word || m_token.text != word) {
            return false;
        }
        return Advance();
    }

    bool AcceptPunct(char punct) {
        if (m_token.kind != Token::Kind::Punct || m_token.text[0] != punct) {
            return false;
        }
        return Advance();
    }

    // Reads the next token into m_token; false (with the reason) on text no token can start with.
    bool Advance() {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])) != 0) {
            ++m_pos;
        }
        m_token = Token{};
        if (m_pos == m_text.size()) {
            return true;
        }
        const char c = m_text[m_pos];
        if (c == '[' || c == ']' || c == '=') {
            m_token = {Token::Kind::Punct, std::string(1, c)};
            ++m_pos;
            return true;
        }
        if (c == '"') {
            const auto close = m_text.find('"', m_pos + 1);
            if (close == std::string_view::npos) {
                return Fail("unterminated string");
            }
            std::string text(m_text.substr(m_pos + 1, close - m_pos - 1));
            if (text.find('\\') != std::string::npos) {
                return Fail("escapes in strings are not understood");
            }
            m_token = {Token::Kind::String, std::move(text)};
            m_pos = close + 1;
            return true;
        }
        if (IsWordChar(c)) {
            const auto begin = m_pos;
            while (m_pos < m_text.size() && IsWordChar(m_text[m_pos])) {
                ++m_pos;
            }
            m_token = {Token::Kind::Word, std::string(m_text.substr(begin, m_pos - begin))};
            return true;
        }
        return Fail(std::string("unexpected character '") + c + "'");
    }

    bool Fail(std::string message) {
        if (m_error.empty()) {
            m_error = std::move(message);
        }
        return false;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    Token m_token;
    std::string m_error;
};

std::optional<CodeRequirement> CodeRequirement::Parse(std::string_view text, std::string* reason) {
    return Parser(text).Run(reason);
}

bool CodeRequirement::CommonNamePattern::Matches(std::string_view commonName) const {
    if (anyPrefix && anySuffix) {
        return commonName.find(text) != std::string_view::npos;
    }
    if (anyPrefix) {
        return commonName.ends_with(text);
    }
    if (anySuffix) {
        return commonName.starts_with(text);
    }
    return commonName == text;
}

bool CodeRequirement::AcceptsLeafCommonName(std::string_view commonName) const {
    for (const auto& pattern : m_commonNames) {
        if (!pattern.Matches(commonName)) {
            return false;
        }
    }
    return true;
}

}  // namespace platform::codesign
