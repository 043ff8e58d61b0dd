/*
 * Turns a tree of property values into XML text in one depth-first walk. The Writer appends to a
 * string that already holds the XML declaration and the opening plist tag; value() picks the
 * element by kind and calls itself for what arrays and dictionaries hold. A text, key or date that
 * cannot be written sends false up through the containers, and the half-written string is dropped.
 * A value writes its own indentation and closing line feed, so callers of value() add neither.
 */
#include "platform/plist/XmlPlistWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/cf/Utf8.h"
#include "platform/plist/PlistDate.h"

namespace platform::plist {
namespace {

// The model counts dates from 1970, PlistDateText from 2001. Between them lie 31 years with 8 leap
// days: 11,323 days of 86,400 seconds.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

class Writer {
public:
    explicit Writer(std::string& out) : m_out(out) {}

    bool value(const PropertyValue& value, int depth) {
        indent(depth);
        switch (value.kind()) {
            case PropertyValue::Kind::Text:
                return element("string", *value.text());
            case PropertyValue::Kind::Number:
                number(*value.number());
                return true;
            case PropertyValue::Kind::Boolean:
                m_out += *value.boolean() ? "<true/>\n" : "<false/>\n";
                return true;
            case PropertyValue::Kind::Data:
                data(*value.data());
                return true;
            case PropertyValue::Kind::Date: {
                const auto text = PlistDateText(value.date()->secondsSince1970 - kSecondsFrom1970To2001);
                if (!text) {
                    return false;
                }
                m_out += "<date>" + *text + "</date>\n";
                return true;
            }
            case PropertyValue::Kind::Array:
                if (value.array()->empty()) {
                    m_out += "<array/>\n";
                    return true;
                }
                m_out += "<array>\n";
                for (const PropertyValue& element : *value.array()) {
                    if (!this->value(element, depth + 1)) {
                        return false;
                    }
                }
                indent(depth);
                m_out += "</array>\n";
                return true;
            case PropertyValue::Kind::Dictionary: {
                const auto& entries = value.dictionary()->entries();
                if (entries.empty()) {
                    m_out += "<dict/>\n";
                    return true;
                }
                m_out += "<dict>\n";
                for (const auto& [key, element] : entries) {
                    indent(depth + 1);
                    // The value indents itself, a key does not, hence the indent before the key
                    // alone. The loop variable hides the method element(), so the call needs
                    // `this->`.
                    if (!this->element("key", key) || !this->value(element, depth + 1)) {
                        return false;
                    }
                }
                indent(depth);
                m_out += "</dict>\n";
                return true;
            }
        }
        return false;
    }

private:
    void indent(int depth) { m_out.append(static_cast<std::size_t>(depth), '\t'); }

    bool element(const char* name, const std::string& text) {
        // Checked before anything is appended. The loop below relies on it: in valid UTF-8 the
        // bytes of a longer sequence are never mistaken for ASCII, and a lead byte 0xEF has two
        // bytes after it.
        if (text.find('\0') != std::string::npos || !cf::utf8::Utf16Length(text)) {
            return false;
        }
        m_out += '<';
        m_out += name;
        m_out += '>';
        for (std::size_t at = 0; at < text.size(); ++at) {
            const auto c = static_cast<unsigned char>(text[at]);
            if (c == '&') {
                m_out += "&amp;";
            } else if (c == '<') {
                m_out += "&lt;";
            } else if (c == '>') {
                m_out += "&gt;";
            } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
                // A carriage return comes here and is written as "&#xD;".
                reference(c);
            } else if (c == 0xEF && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0xBF &&
                       (static_cast<unsigned char>(text[at + 2]) | 1) == 0xBF) {
                // U+FFFE or U+FFFF
                reference(0xFFFE | (static_cast<unsigned char>(text[at + 2]) & 1));
                // Passes two of the three bytes; the loop's own step passes the last. EF BF BE
                // gives 0xFFFE | 0, EF BF BF gives 0xFFFE | 1.
                at += 2;
            } else {
                m_out += static_cast<char>(c);
            }
        }
        m_out += "</";
        m_out += name;
        m_out += ">\n";
        return true;
    }

    void reference(unsigned point) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "&#x%X;", point);
        m_out += buffer;
    }

    void number(const PropertyNumber& number) {
        if (!number.isFloat()) {
            m_out += "<integer>" + number.text() + "</integer>\n";
            return;
        }
        const double value = number.asDouble();
        m_out += "<real>";
        if (std::isnan(value)) {
            m_out += "nan";
        } else if (std::isinf(value)) {
            m_out += value > 0 ? "+infinity" : "-infinity";
        } else {
            char buffer[64];
            // Independent of the locale, unlike printf. No null is written, so the text ends at
            // written.ptr; the shortest form of a double takes at most 24 characters, so the
            // buffer cannot run out.
            const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
            m_out.append(buffer, written.ptr);
        }
        m_out += "</real>\n";
    }

    void data(const PropertyData& bytes) {
        static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        m_out += "<data>";
        // Three bytes make four letters of 6 bits, and missing bytes count as zero bits. The two
        // bytes 00 01 give the group 0x000100, so the indexes 0, 0 and 4 and then padding: "AAE=".
        for (std::size_t at = 0; at < bytes.size(); at += 3) {
            const std::size_t left = bytes.size() - at;
            const std::uint32_t group = static_cast<std::uint32_t>(bytes[at]) << 16 |
                                        (left > 1 ? static_cast<std::uint32_t>(bytes[at + 1]) << 8 : 0) |
                                        (left > 2 ? bytes[at + 2] : 0);
            m_out += kAlphabet[group >> 18];
            m_out += kAlphabet[(group >> 12) & 0x3F];
            m_out += left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
            m_out += left > 2 ? kAlphabet[group & 0x3F] : '=';
        }
        m_out += "</data>\n";
    }

    std::string& m_out;
};

}  // namespace

std::optional<std::string> writeXmlPropertyList(const PropertyValue& root) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    Writer writer(out);
    if (!writer.value(root, 0)) {
        return std::nullopt;
    }
    out += "</plist>\n";
    return out;
}

}  // namespace platform::plist
