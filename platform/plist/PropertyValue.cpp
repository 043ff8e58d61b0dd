// The text form of property values, for log lines that show what a file or the registry held.
#include "platform/plist/PropertyValue.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace platform::plist {
namespace {

// Renders a value as text and compares two values strictly. Describe picks a helper by kind, and
// the array and dictionary helpers call back into it for their elements, hence this declaration
// ahead of them; they all append to one string that description() owns. sameAs walks two values in
// step in the same recursive way and stops at the first difference.
void Describe(const PropertyValue& value, std::string& out);

// Escapes the quote and the backslash so that the closing quote can be told from one in the text:
// a"b comes out as "a\"b".
void DescribeText(const std::string& text, std::string& out) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

void DescribeData(const PropertyData& data, std::string& out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += '<';
    for (std::size_t i = 0; i < data.size(); ++i) {
        // A space goes between groups of four bytes: 01 02 03 04 05 is shown as <01020304 05>, and
        // empty data as <>.
        if (i > 0 && i % 4 == 0) {
            out += ' ';
        }
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0xf];
    }
    out += '>';
}

void DescribeArray(const PropertyArray& array, std::string& out) {
    out += '(';
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        Describe(array[i], out);
    }
    out += ')';
}

// A pair is shown as { "a" = 1; } and an empty dictionary as {}, which is why the closing brace
// has two forms.
void DescribeDictionary(const PropertyDictionary& dictionary, std::string& out) {
    out += '{';
    for (const auto& [key, value] : dictionary.entries()) {
        out += ' ';
        DescribeText(key, out);
        out += " = ";
        Describe(value, out);
        out += ';';
    }
    out += dictionary.empty() ? "}" : " }";
}

void Describe(const PropertyValue& value, std::string& out) {
    // Kind is the variant's index, so the accessor matching each case cannot return null and is
    // dereferenced unchecked.
    switch (value.kind()) {
        case PropertyValue::Kind::Text:
            DescribeText(*value.text(), out);
            return;
        case PropertyValue::Kind::Number:
            out += value.number()->text();
            return;
        case PropertyValue::Kind::Boolean:
            out += *value.boolean() ? "true" : "false";
            return;
        case PropertyValue::Kind::Data:
            DescribeData(*value.data(), out);
            return;
        case PropertyValue::Kind::Date:
            // Goes through the number's text form so that whole seconds show as plain digits, such
            // as 1700000000.
            out += PropertyNumber::fromDouble(value.date()->secondsSince1970).text();
            return;
        case PropertyValue::Kind::Array:
            DescribeArray(*value.array(), out);
            return;
        case PropertyValue::Kind::Dictionary:
            DescribeDictionary(*value.dictionary(), out);
            return;
    }
}

}  // namespace

std::string PropertyValue::description() const {
    std::string out;
    Describe(*this, out);
    return out;
}

namespace {

// Comparing bits separates 0.0 from -0.0, which == would call equal. NaNs are tested first because
// their bits may differ while they should still match.
bool SameDouble(double left, double right) {
    return (std::isnan(left) && std::isnan(right)) ||
           std::bit_cast<std::uint64_t>(left) == std::bit_cast<std::uint64_t>(right);
}

}  // namespace

bool PropertyValue::sameAs(const PropertyValue& other) const {
    // Past this point both sides are of one kind, so the accessors of `other` used below cannot
    // return null.
    if (kind() != other.kind()) {
        return false;
    }
    if (const PropertyDate* here = date()) {
        return SameDouble(here->secondsSince1970, other.date()->secondsSince1970);
    }
    if (const PropertyNumber* here = number()) {
        const PropertyNumber& there = *other.number();
        // A real and an integer go to ==, which finds different variant alternatives: 3.0 and 3
        // are not the same.
        return here->isFloat() && there.isFloat() ? SameDouble(here->asDouble(), there.asDouble()) : *here == there;
    }
    if (const PropertyArray* here = array()) {
        const PropertyArray& there = *other.array();
        if (here->size() != there.size()) {
            return false;
        }
        for (std::size_t at = 0; at < here->size(); ++at) {
            // Recurses with sameAs rather than ==, so that the bitwise rule for reals and dates
            // holds at each depth.
            if (!(*here)[at].sameAs(there[at])) {
                return false;
            }
        }
        return true;
    }
    if (const PropertyDictionary* here = dictionary()) {
        const auto& entries = here->entries();
        const auto& theirs = other.dictionary()->entries();
        if (entries.size() != theirs.size()) {
            return false;
        }
        for (std::size_t at = 0; at < entries.size(); ++at) {
            // Pairs are compared position by position, so the answer depends on the order in which
            // entries() lists them.
            if (entries[at].first != theirs[at].first || !entries[at].second.sameAs(theirs[at].second)) {
                return false;
            }
        }
        return true;
    }
    // Texts, booleans and data are left, and for these == is already exact.
    return *this == other;
}

}  // namespace platform::plist
