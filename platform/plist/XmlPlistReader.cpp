// A recursive descent over the text, one call per element, bounded by kMaxNesting. Markup the
// form never holds (attributes of value elements, namespaces) is passed over, not judged.
#include "platform/plist/XmlPlistReader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "platform/cf/CFString.h"
#include "platform/cf/Utf8.h"
#include "platform/plist/CFArray.h"
#include "platform/plist/CFBoolean.h"
#include "platform/plist/CFData.h"
#include "platform/plist/CFDate.h"
#include "platform/plist/CFDictionary.h"
#include "platform/plist/CFNumber.h"
#include "platform/plist/PlistDate.h"

namespace platform::plist {
namespace {

// Parses the text of an XML property list into newly created CF objects. ReadXmlPlist starts a
// Reader, whose cursor m_at moves forward through the text: readTop gets past the prolog and an
// optional plist wrapper, value() dispatches on the element name, and array() and dictionary()
// recurse into it for what they hold. Scalar elements collect their characters with content() and
// hand them to the free functions Base64, Integer and Real. A failure travels up as false, null or
// an absent optional, while the first reason given stays in the shared m_reason.
struct Release {
    void operator()(const void* ref) const { CFRelease(ref); }
};
using Owned = std::unique_ptr<const void, Release>;

// The four characters XML counts as white space, whatever the locale.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Narrows the view without copying; text of white space alone becomes empty, which Integer and
// Real then reject.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Each character adds six bits to `group`, and a byte is taken off the top once eight have
// gathered. "TWFu" gives 19, 22, 5, 46: after the W there are 12 bits, 1238, and 1238 >> 4 is 77,
// the 'M' of "Man". For "TQ==" the four bits left over after 'M' are dropped.
std::optional<std::string> Base64(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int bits = 0;
    bool padded = false;
    for (const char c : text) {
        int value = 0;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=') {
            padded = true;
            continue;
        } else if (IsSpace(c)) {
            continue;
        } else {
            return std::nullopt;
        }
        // After the first '=' just more padding or white space may follow; a further digit makes
        // the data malformed.
        if (padded) {
            return std::nullopt;
        }
        // Old bits shift out at the top of the 32-bit group unharmed, since no more than the
        // lowest 14 still matter.
        group = (group << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

// Takes decimal or 0x-prefixed digits with an optional sign: "-0x10" is read as magnitude 16 in
// base 16 and gives -16. Null means malformed or beyond 64 bits; the caller supplies the reason.
CFTypeRef Integer(std::string_view text) {
    text = Trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // The size test asks for a digit after the prefix. A bare "0x" stays decimal, parses as 0,
    // stops at the 'x' and is refused by the end check below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    // Parsing into an unsigned type makes from_chars refuse a second minus sign, as in "--5".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return nullptr;
    }
    if (!negative) {
        // Created from the unsigned magnitude, so values between 2^63 and 2^64-1 are kept too.
        return cf::Object::Create<cf::Number>(magnitude);
    }
    // The negative range reaches one further than the positive, so a magnitude of exactly 2^63 is
    // allowed.
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        return nullptr;
    }
    // The negation is done unsigned, where it wraps. For 2^63 it yields 2^63 again, which converts
    // to INT64_MIN; negating a signed value there would overflow.
    const std::int64_t value = magnitude == 0 ? 0 : static_cast<std::int64_t>(0 - magnitude);
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value);
}

// Compares without regard to ASCII case. `lower` must be given in lower case, because just `text`
// is folded.
bool SameLetters(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at] >= 'A' && text[at] <= 'Z' ? static_cast<char>(text[at] - 'A' + 'a') : text[at];
        if (c != lower[at]) {
            return false;
        }
    }
    return true;
}

CFTypeRef Real(std::string_view text) {
    text = Trimmed(text);
    bool negative = false;
    // A copy without the sign serves to match the words; `text` keeps its minus for from_chars to
    // read.
    std::string_view unsignedText = text;
    if (!unsignedText.empty() && (unsignedText.front() == '-' || unsignedText.front() == '+')) {
        negative = unsignedText.front() == '-';
        unsignedText.remove_prefix(1);
    }
    double value = 0;
    // The sign of a NaN is dropped: "-nan" and "nan" give the same value.
    if (SameLetters(unsignedText, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else if (SameLetters(unsignedText, "inf") || SameLetters(unsignedText, "infinity")) {
        value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else {
        // from_chars takes no leading '+'; the sign is put back for "-0".
        if (!text.empty() && text.front() == '+') {
            text.remove_prefix(1);
        }
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Out of range is not a syntax error: from_chars still sets `end` past the whole number,
        // so trailing characters are caught for such input as well, and it leaves `value` for the
        // branch below to fill in.
        if (text.empty() || (error != std::errc() && error != std::errc::result_out_of_range) ||
            end != text.data() + text.size()) {
            return nullptr;
        }
        if (error == std::errc::result_out_of_range) {
            // Beyond the range: to infinity, or below it to zero, with the sign.
            const bool tiny = text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
            value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
            value = negative ? -value : value;
        }
    }
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &value);
}

// Holds a view of the text and a reference to the reason, so both must outlive it. A parsing
// method that succeeds leaves m_at just after what it consumed, and the next one starts there;
// after a failure the cursor may stand anywhere, so the read is given up rather than retried.
class Reader {
public:
    // `reason` must come in empty, since failed() does not replace a text already there.
    Reader(std::string_view text, std::string& reason) : m_text(text), m_reason(reason) {}

    // Returns a reference the caller owns, or null with m_reason set.
    CFPropertyListRef readTop() {
        // A UTF-8 byte order mark is stepped over, not cut off, so that byte offsets in reasons
        // still count from the start of the input.
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF") {
            m_at = 3;
        }
        if (!skipMisc(true)) {
            return nullptr;
        }
        Tag tag;
        if (!openTag(tag)) {
            return nullptr;
        }
        Owned root;
        if (tag.name == "plist") {
            if (tag.empty) {
                return failed("the plist element holds no value");
            }
            if (!skipMisc(false)) {
                return nullptr;
            }
            Tag inner;
            if (!openTag(inner)) {
                return nullptr;
            }
            // The plist wrapper does not count as a container: the value within it starts at depth
            // 0, like a root without a wrapper.
            root.reset(value(inner, 0));
            if (!root) {
                return nullptr;
            }
            // closeTag gives no reason itself, so one is supplied here. If skipMisc was what
            // failed, its own reason stays.
            if (!skipMisc(false) || !closeTag("plist")) {
                return failed("the plist element is not closed after its value");
            }
        } else {
            // A value element may be the root without a plist around it; its start tag has already
            // been consumed.
            root.reset(value(tag, 0));
            if (!root) {
                return nullptr;
            }
        }
        // Comments and white space may follow the root; anything left after them fails the read,
        // and `root` releases what was built.
        if (!skipMisc(true) || m_at != m_text.size()) {
            return failed("the XML property list goes on after its root element");
        }
        return root.release();
    }

private:
    struct Tag {
        // A view into the Reader's text, not a copy.
        std::string_view name;
        bool empty = false;  // <name/>
    };

    // Answers false or null, as its caller does.
    struct Failure {
        // Lets one `return failed(...)` serve in functions that return bool and, through the
        // template below, in those that return a pointer.
        operator bool() const { return false; }
        template <typename T>
        operator T*() const {
            return nullptr;
        }
    };

    Failure failed(std::string reason) {
        // The first reason wins. The innermost method fails first and knows most, and callers on
        // the way out may call failed() again without hiding it.
        if (m_reason.empty()) {
            m_reason = std::move(reason) + " (at byte " + std::to_string(m_at) + ")";
        }
        return {};
    }

    // m_at must not pass the end of the text, or substr would throw. At the very end it gives an
    // empty view, which matches no prefix.
    bool startsWith(std::string_view prefix) const { return m_text.substr(m_at, prefix.size()) == prefix; }

    // Passes over `end`'s first occurrence; false when there is none.
    bool skipPast(std::string_view end) {
        const std::size_t found = m_text.find(end, m_at);
        if (found == std::string_view::npos) {
            return false;
        }
        m_at = found + end.size();
        return true;
    }

    // White space, comments, and (in the prolog and epilog) processing instructions and the
    // document type.
    bool skipMisc(bool prolog) {
        // Repeats until a round finds nothing to skip, so mixed comments and white space go in any
        // order. Processing instructions are passed over whatever `prolog` says; it decides just
        // about the document type.
        while (true) {
            while (m_at < m_text.size() && IsSpace(m_text[m_at])) {
                ++m_at;
            }
            if (startsWith("<!--")) {
                if (!skipPast("-->")) {
                    return failed("a comment is not closed");
                }
            } else if (startsWith("<?")) {
                if (!skipPast("?>")) {
                    return failed("a processing instruction is not closed");
                }
            } else if (prolog && startsWith("<!DOCTYPE")) {
                if (!passTagEnd(true)) {
                    return failed("the document type is not closed");
                }
            } else {
                return true;
            }
        }
    }

    // Passes over the '>' that ends a tag, outside quoted values (and, in the document type, its
    // bracketed internal subset).
    bool passTagEnd(bool subset) {
        // In a document type such as <!DOCTYPE plist [<!ENTITY a "b">]> the '>' of the entity
        // comes at bracket depth 1 and is passed; the last one, at depth 0, ends the tag.
        int brackets = 0;
        char quote = 0;
        for (; m_at < m_text.size(); ++m_at) {
            const char c = m_text[m_at];
            if (quote != 0) {
                // Just the mark that opened a quoted value closes it, so a '>' or the other kind
                // of quote inside is ordinary text.
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (subset && (c == '[' || c == ']')) {
                brackets += c == '[' ? 1 : -1;
            } else if (c == '>' && brackets <= 0) {
                ++m_at;
                return true;
            }
        }
        return false;
    }

    // Reads a start tag, self-closing or not, and leaves the cursor after its '>'. Attributes are
    // skipped by passTagEnd.
    bool openTag(Tag& tag) {
        if (m_at >= m_text.size() || m_text[m_at] != '<' || startsWith("</") || startsWith("<!")) {
            return failed("an element was expected");
        }
        const std::size_t start = ++m_at;
        // Stopping at '/' makes the name of <array/> come out as "array".
        while (m_at < m_text.size() && !IsSpace(m_text[m_at]) && m_text[m_at] != '>' && m_text[m_at] != '/') {
            ++m_at;
        }
        tag.name = m_text.substr(start, m_at - start);
        if (passTagEnd(false)) {
            // The cursor is just past the '>', so two back is the character before it, a '/' when
            // the element closes itself.
            tag.empty = m_text[m_at - 2] == '/';
            return !tag.name.empty() || failed("an element has no name");
        }
        return failed("a tag is not closed");
    }

    // Answers false without recording a reason, which is left to the caller. White space before
    // the '>' is allowed, as in </string >.
    bool closeTag(std::string_view name) {
        if (!startsWith("</") || m_text.substr(m_at + 2, name.size()) != name) {
            return false;
        }
        m_at += 2 + name.size();
        while (m_at < m_text.size() && IsSpace(m_text[m_at])) {
            ++m_at;
        }
        // This also refuses a longer name: with "string" asked for, </strings> matches as far as
        // the 's' and stops here. The cursor has moved by then, so callers must treat false as the
        // end of the read.
        if (m_at >= m_text.size() || m_text[m_at] != '>') {
            return false;
        }
        ++m_at;
        return true;
    }

    // The character data of an element up to its end tag, entities and sections resolved.
    std::optional<std::string> content(const Tag& tag) {
        std::string text;
        if (tag.empty) {
            return text;
        }
        while (true) {
            // Characters up to the next '<' or '&' are taken as one run; just those two can start
            // something else.
            const std::size_t run = m_text.find_first_of("<&", m_at);
            if (run == std::string_view::npos) {
                failed("the element " + std::string(tag.name) + " is not closed");
                return std::nullopt;
            }
            appendCharacters(text, m_text.substr(m_at, run - m_at));
            m_at = run;
            if (m_text[m_at] == '&') {
                if (!reference(text)) {
                    return std::nullopt;
                }
            } else if (startsWith("<![CDATA[")) {
                // Nine is the length of the opening marker. After skipPast the cursor is behind
                // the three characters of the end marker, hence the 3 taken off below. Nothing
                // inside is looked at, so '&' and '<' stay as they are.
                const std::size_t start = m_at + 9;
                if (!skipPast("]]>")) {
                    failed("a character data section is not closed");
                    return std::nullopt;
                }
                text.append(m_text.substr(start, m_at - 3 - start));
            } else if (startsWith("<!--")) {
                // A comment leaves no trace in the text: a<!--x-->b reads as "ab".
                if (!skipPast("-->")) {
                    failed("a comment is not closed");
                    return std::nullopt;
                }
            } else if (closeTag(tag.name)) {
                // The end tag is tried after the other forms, so what still remains is a nested
                // element or a wrong end tag, and both are refused.
                return text;
            } else {
                failed("the element " + std::string(tag.name) + " holds markup");
                return std::nullopt;
            }
        }
    }

    // Line ends as XML gives them to every reader: "\r\n" and a lone "\r" as "\n".
    static void appendCharacters(std::string& text, std::string_view characters) {
        // Most runs hold no carriage return and are appended whole.
        if (characters.find('\r') == std::string_view::npos) {
            text.append(characters);
            return;
        }
        for (std::size_t at = 0; at < characters.size(); ++at) {
            if (characters[at] != '\r') {
                text += characters[at];
            } else if (at + 1 >= characters.size() || characters[at + 1] != '\n') {
                text += '\n';
            }
        }
    }

    // Starts at the '&', appends the character meant and leaves the cursor after the ';'.
    bool reference(std::string& text) {
        const std::size_t end = m_text.find(';', m_at);
        // Leaves room for 11 characters of name, more than the longest usual form, #x10FFFF,
        // needs. A stray '&' is thus reported instead of being paired with a ';' far away.
        if (end == std::string_view::npos || end - m_at > 12) {
            return failed("an entity reference is not closed");
        }
        const std::string_view name = m_text.substr(m_at + 1, end - m_at - 1);
        m_at = end + 1;
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& [entity, c] : kEntities) {
            if (name == entity) {
                text += c;
                return true;
            }
        }
        if (name.size() < 2 || name[0] != '#') {
            return failed("an entity reference names an unknown entity");
        }
        // Just a small 'x' marks hexadecimal, as in XML; &#x41; and &#65; both give 'A'.
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        std::uint32_t point = 0;
        const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), point, hex ? 16 : 10);
        // Refuses zero, values beyond the last code point and the surrogates D800 to DFFF, which
        // have no UTF-8 form. A number too large for 32 bits is already an error from from_chars.
        if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size() || point == 0 ||
            point > 0x10FFFF || (point >= 0xD800 && point < 0xE000)) {
            return failed("a character reference names no character");
        }
        cf::utf8::AppendCodePoint(text, point);
        return true;
    }

    // Serves both string elements and dictionary keys.
    CFTypeRef text(const Tag& tag) {
        std::optional<std::string> utf8 = content(tag);
        if (!utf8) {
            return nullptr;
        }
        // The string object is given its length in UTF-16 units: a character of four UTF-8 bytes
        // counts as two. Counting also finds malformed UTF-8, which content() copies unexamined.
        const std::optional<std::size_t> units = cf::utf8::Utf16Length(*utf8);
        if (!units) {
            return failed("a text is not UTF-8");
        }
        return cf::Object::Create<cf::String>(std::move(*utf8), static_cast<CFIndex>(*units));
    }

    // Skips white space and comments between the elements of a container; true at its end tag.
    std::optional<bool> atEnd(std::string_view name) {
        // The three answers are absent for a failure, true once the end tag is consumed, and false
        // with the cursor at the next element.
        if (!skipMisc(false)) {
            return std::nullopt;
        }
        if (startsWith("</")) {
            if (closeTag(name)) {
                return true;
            }
            failed("an end tag does not match " + std::string(name));
            // Returning failed() directly would convert to an optional that holds false, which
            // means another element follows, so the absent value is spelled out.
            return std::nullopt;
        }
        return false;
    }

    // Owns the objects a container is made from until it is made.
    class Held {
    public:
        Held() = default;
        // A copy would release the same references a second time.
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() {
            // Runs whether or not the container was made, so a read that fails halfway releases
            // what it had collected.
            for (CFTypeRef ref : m_refs) {
                CFRelease(ref);
            }
        }
        void take(Owned ref) { m_refs.push_back(ref.release()); }
        const CFTypeRef* data() const { return m_refs.data(); }
        CFIndex size() const { return static_cast<CFIndex>(m_refs.size()); }

    private:
        std::vector<CFTypeRef> m_refs;
    };

    // Calls `each` with the start tag of every element of a container up to its end tag.
    template <typename Each>
    bool elements(const Tag& tag, Each each) {
        // A self-closing container such as <array/> has no end tag to look for.
        if (tag.empty) {
            return true;
        }
        while (true) {
            const auto end = atEnd(tag.name);
            if (!end || *end) {
                // An absent answer is a failure, while a true one is the regular end of the
                // container.
                return end.has_value();
            }
            Tag inner;
            // `each` must consume the whole element with its end tag, because the next round
            // expects a sibling or the container's end.
            if (!openTag(inner) || !each(inner)) {
                return false;
            }
        }
    }

    // Collects the elements first and creates the array once its end tag has been read, so no
    // half-filled array is handed out.
    CFTypeRef array(const Tag& tag, int depth) {
        Held values;
        const bool read = elements(tag, [&](const Tag& inner) {
            Owned element(value(inner, depth + 1));
            if (!element) {
                return false;
            }
            values.take(std::move(element));
            return true;
        });
        return read ? CFArrayCreate(kCFAllocatorDefault, values.data(), values.size()) : nullptr;
    }

    // Reads key and value elements in turn; the callback gets the key's tag and fetches the
    // value's itself. Repeated keys are not looked for here but passed on to CFDictionaryCreate.
    CFTypeRef dictionary(const Tag& tag, int depth) {
        Held keys;
        Held values;
        const bool read = elements(tag, [&](const Tag& keyTag) -> bool {
            if (keyTag.name != "key") {
                return failed("a dictionary holds a value without its key");
            }
            Owned key(text(keyTag));
            if (!key || !skipMisc(false)) {
                return false;
            }
            Tag valueTag;
            if (!openTag(valueTag)) {
                return failed("a dictionary key has no value");
            }
            Owned element(value(valueTag, depth + 1));
            if (!element) {
                return false;
            }
            // Both are stored after both were read, which keeps the two lists equally long and
            // matched by index, as CFDictionaryCreate needs with its single count.
            keys.take(std::move(key));
            values.take(std::move(element));
            return true;
        });
        return read ? CFDictionaryCreate(kCFAllocatorDefault, keys.data(), values.data(), keys.size()) : nullptr;
    }

    // Reads the element whose start tag was just consumed, through its end tag, and returns an
    // owned object or null. `depth` is the number of containers around it.
    CFTypeRef value(const Tag& tag, int depth) {
        const std::string_view name = tag.name;
        if (name == "dict" || name == "array") {
            // Containers at depths 0 to kMaxNesting - 1 are read. The limit keeps hostile or
            // broken input from using up the call stack, as each level recurses through several
            // functions.
            if (depth >= kMaxNesting) {
                return failed("the XML property list nests deeper than 512 containers");
            }
            return name == "dict" ? dictionary(tag, depth) : array(tag, depth);
        }
        if (name == "string") {
            return text(tag);
        }
        if (name == "true" || name == "false") {
            // Takes <true/> and <true></true>; even white space between the tags is refused, as
            // closeTag must match at once.
            if (!tag.empty && !closeTag(name)) {
                return failed("a boolean element holds content");
            }
            return CFBooleanCreate(name == "true");
        }
        // dictionary() consumes its keys itself, so one that arrives here is in the wrong place.
        if (name == "key") {
            return failed("a key stands outside a dictionary");
        }
        // What is left holds plain characters. An unknown element is read here too, so nested
        // markup in it is reported before its name is.
        const std::optional<std::string> content = this->content(tag);
        if (!content) {
            return nullptr;
        }
        if (name == "integer") {
            // The free conversion functions return nothing but null or absent on failure, so the
            // reason is added here, with the offset after the end tag.
            if (CFTypeRef number = Integer(*content)) {
                return number;
            }
            return failed("an integer is malformed or beyond 64 bits");
        }
        if (name == "real") {
            if (CFTypeRef number = Real(*content)) {
                return number;
            }
            return failed("a real is malformed");
        }
        if (name == "date") {
            // ParsePlistDate already counts from 2001, the epoch CFDateCreate takes, so no shift
            // is needed.
            const std::optional<double> since2001 = ParsePlistDate(Trimmed(*content));
            if (!since2001) {
                return failed("a date is malformed");
            }
            return CFDateCreate(kCFAllocatorDefault, *since2001);
        }
        if (name == "data") {
            const std::optional<std::string> bytes = Base64(*content);
            if (!bytes) {
                return failed("data is not base64");
            }
            return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes->data()),
                                static_cast<CFIndex>(bytes->size()));
        }
        // The name comes from the input and may be of any length, so at most 64 bytes go into the
        // reason.
        return failed("an element of an unknown kind: " + std::string(name.substr(0, 64)));
    }

    std::string_view m_text;
    std::string& m_reason;
    // Byte offset of the next unread character, between 0 and the size of the text.
    std::size_t m_at = 0;
};

}  // namespace

CFPropertyListRef ReadXmlPlist(std::string_view text, std::string& reason) {
    // Needed before reading: a reason left from an earlier call would count as the first failure
    // and hide the real one.
    reason.clear();
    Reader reader(text, reason);
    return reader.readTop();
}

}  // namespace platform::plist
