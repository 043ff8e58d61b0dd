// Recursive-descent parser of the requirement language (see CodeRequirement.h): a tokenizer of
// words, the punctuation "[", "]", "=" and quoted strings, then terms joined by "and".
#include "platform/codesign/CodeRequirement.h"

#include <cctype>

namespace platform::codesign {
namespace {

// A default token is End with empty text, which is also what advance() leaves behind when it
// fails.
struct Token {
    enum class Kind { Word, String, Punct, End };
    Kind kind = Kind::End;
    std::string text;
};

// The cast matters because isalnum is undefined for negative char values. Counting '.' as a word
// character makes subject.CN a single token.
bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_';
}

}  // namespace

// Works with one token of lookahead: m_token is the next token not yet consumed. The methods
// return false both for a mismatch and for unreadable text, and m_error tells the two apart by
// keeping the first reason.
class CodeRequirement::Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    std::optional<CodeRequirement> run(std::string* reason) {
        CodeRequirement requirement;
        // Empty text reads as End, which parseTerm refuses, so a requirement has at least one
        // term.
        bool ok = advance() && parseTerm(requirement);
        while (ok && m_token.kind == Token::Kind::Word && m_token.text == "and") {
            ok = advance() && parseTerm(requirement);
        }
        // Catches terms that are not joined: in "anchor trusted anchor trusted" the loop stops at
        // the second anchor, which is reported as unexpected.
        if (ok && m_token.kind != Token::Kind::End) {
            ok = fail("unexpected '" + m_token.text + "'");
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
    bool parseTerm(CodeRequirement& requirement) {
        // acceptWord is also false when the word matched but the text after it could not be read.
        // In "anchor trusted %" the parser then falls through to "unknown anchor term", but fail()
        // keeps the earlier message about '%'.
        if (acceptWord("anchor")) {
            if (acceptWord("trusted")) {
                requirement.m_namesTrustAnchor = true;
                return true;
            }
            if (acceptWord("apple") && acceptWord("generic")) {
                requirement.m_namesTrustAnchor = true;
                return true;
            }
            return fail("unknown anchor term");
        }
        if (acceptWord("certificate")) {
            // The tests run left to right and each consumes its token, so their order is the
            // grammar: leaf [ subject.CN ] =.
            if (!acceptWord("leaf") || !acceptPunct('[') || !acceptWord("subject.CN") || !acceptPunct(']') ||
                !acceptPunct('=')) {
                return fail("only certificate leaf[subject.CN] = \"...\" is understood");
            }
            if (m_token.kind != Token::Kind::String) {
                return fail("expected a quoted common name");
            }
            auto pattern = makePattern(m_token.text);
            if (!pattern) {
                // makePattern has already recorded the reason.
                return false;
            }
            requirement.m_commonNames.push_back(std::move(*pattern));
            return advance();
        }
        return fail(m_token.kind == Token::Kind::End ? "expected a term" : "unknown term '" + m_token.text + "'");
    }

    // Turns the ends' stars into flags: "*Tessarow*" becomes the text Tessarow with both flags
    // set, and "Tessarow*" sets only anySuffix.
    std::optional<CommonNamePattern> makePattern(std::string text) {
        CommonNamePattern pattern;
        if (!text.empty() && text.front() == '*') {
            pattern.anyPrefix = true;
            text.erase(0, 1);
        }
        if (!text.empty() && text.back() == '*') {
            pattern.anySuffix = true;
            text.pop_back();
        }
        // Text left empty, as from "*" or "**", would match every name, so it is refused. A star
        // still inside, as in "a*b", is refused rather than compared literally.
        if (text.empty() || text.find('*') != std::string::npos) {
            fail("a common name needs text and may have '*' only at its ends");
            return std::nullopt;
        }
        pattern.text = std::move(text);
        return pattern;
    }

    // Consumes the current token if it is this word; on a mismatch the token stays, so the caller
    // can try another word.
    bool acceptWord(std::string_view word) {
        if (m_token.kind != Token::Kind::Word || m_token.text != word) {
            return false;
        }
        return advance();
    }

    bool acceptPunct(char punct) {
        if (m_token.kind != Token::Kind::Punct || m_token.text[0] != punct) {
            return false;
        }
        return advance();
    }

    // Reads the next token into m_token; false (with the reason) on text no token can start with.
    bool advance() {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])) != 0) {
            ++m_pos;
        }
        // Reset before reading, so neither the end of the text nor a failure leaves the previous
        // token to be matched twice.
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
            // The string ends at the next quote, whatever precedes it. An escaped quote therefore
            // cuts the text just after its backslash, and the check below refuses it.
            const auto close = m_text.find('"', m_pos + 1);
            if (close == std::string_view::npos) {
                return fail("unterminated string");
            }
            std::string text(m_text.substr(m_pos + 1, close - m_pos - 1));
            if (text.find('\\') != std::string::npos) {
                return fail("escapes in strings are not understood");
            }
            m_token = {Token::Kind::String, std::move(text)};
            m_pos = close + 1;
            return true;
        }
        if (isWordChar(c)) {
            const auto begin = m_pos;
            while (m_pos < m_text.size() && isWordChar(m_text[m_pos])) {
                ++m_pos;
            }
            m_token = {Token::Kind::Word, std::string(m_text.substr(begin, m_pos - begin))};
            return true;
        }
        return fail(std::string("unexpected character '") + c + "'");
    }

    // Returns false so callers can return its result directly. Only the first message is kept,
    // since later ones merely follow from it.
    bool fail(std::string message) {
        if (m_error.empty()) {
            m_error = std::move(message);
        }
        return false;
    }

    // A view of the caller's text, which must outlive the parser; parse() uses its Parser only
    // within one call.
    std::string_view m_text;
    std::size_t m_pos = 0;
    Token m_token;
    std::string m_error;
};

std::optional<CodeRequirement> CodeRequirement::parse(std::string_view text, std::string* reason) {
    return Parser(text).run(reason);
}

// anyPrefix means anything may come before the text, so alone it asks for a name ending in it;
// anySuffix alone asks for a name starting with it. Comparison is case-sensitive.
bool CodeRequirement::CommonNamePattern::matches(std::string_view commonName) const {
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

// With no common-name term, as in "anchor trusted", the list is empty and every name is accepted.
bool CodeRequirement::acceptsLeafCommonName(std::string_view commonName) const {
    for (const auto& pattern : m_commonNames) {
        if (!pattern.matches(commonName)) {
            return false;
        }
    }
    return true;
}

}  // namespace platform::codesign
