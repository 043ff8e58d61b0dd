// The crash parser: the text form walks its lines through three steps (the header properties,
// the crashed thread's frames, the list of code images), the JSON form copies the same
// properties from its objects and reads the frames by image index.
#include "MacOSNative/macOS/AppEvents/CrashReportParser.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "MacOSNative/macOS/AppEvents/AsciiImageLine.h"
#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/DatePattern.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/ReportText.h"
#include "MacOSNative/macOS/Common/UntrustedFile.h"
#include "platform/base/NoDestructor.h"
#include "platform/regex/Regex.h"

namespace macosnative {
namespace {

using platform::regex::Regex;

void Log(std::uint32_t level, const std::string& message) {
    Logger::shared().logWith(level, message);
}

// Compiled on the first call and kept for later ones. The pattern is open at its end, so "Thread 0
// Crashed:: Dispatch queue" matches too.
const std::optional<Regex>& CrashedThreadPattern() {
    static platform::base::NoDestructor<const std::optional<Regex>> pattern(
        Regex::compile(R"(^Thread\s+\d+\s+Crashed:)"));
    return *pattern;
}
const std::optional<Regex>& FramePattern() {
    static platform::base::NoDestructor<const std::optional<Regex>> pattern(Regex::compile(R"(^\d+\s+.+)"));
    return *pattern;
}
// Group 1 is the name without its leading plus, group 2 the version, group 3 the path: "0x1000 -
// 0x1fff +Foo (1.0) <AB> /bin/Foo" gives "Foo", "1.0" and "/bin/Foo".
const std::optional<Regex>& ImagePattern() {
    static platform::base::NoDestructor<const std::optional<Regex>> pattern(Regex::compile(
        R"(^0x[a-f0-9]+\s+-\s+0x[a-f0-9]+\s+\+?(\S+)\s+\((.+)\)\s+<.+>\s+(.+))", {.caseInsensitive = true}));
    return *pattern;
}

// A pattern that did not compile matches nothing.
bool Matches(const std::optional<Regex>& pattern, std::string_view text) {
    return pattern && pattern->firstMatch(text).has_value();
}

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The range from tab to carriage return takes in line feed, vertical tab and form feed, so with
// the space this is the ASCII part of the pattern's white space.
bool IsAsciiBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// "^\d+\s+.+" on a trimmed line, by hand for the ASCII digits and blanks of every frame line; the
// pattern decides where a byte past ASCII stands in its place (its digits and blanks are Unicode's).
bool IsFrameLine(std::string_view t) {
    std::size_t at = 0;
    while (at < t.size() && IsAsciiDigit(t[at])) {
        ++at;
    }
    // The byte that stopped the digit run may itself be a Unicode digit or blank. A line that
    // begins with such a byte comes here as well, with `at` still 0.
    if (at < t.size() && static_cast<unsigned char>(t[at]) >= 0x80) {
        return Matches(FramePattern(), t);
    }
    // A trimmed line does not end in a blank, so a blank after the digits has text after it.
    return at > 0 && at < t.size() && IsAsciiBlank(t[at]);
}

// "^Thread\s+\d+\s+Crashed:", asked only of lines that begin with its one fixed word.
bool IsCrashedThreadLine(std::string_view t) {
    return t.starts_with("Thread") && Matches(CrashedThreadPattern(), t);
}

// A missing key and a value that is no string both give empty text; the type is checked first
// because get would throw on another type.
std::string TextOf(const nlohmann::ordered_json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// An array whose every element is an object; absent otherwise.
const nlohmann::ordered_json* ArrayOfObjects(const nlohmann::ordered_json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) {
        return nullptr;
    }
    // One element of another type rejects the whole array, so callers can treat each element as an
    // object. An empty array passes. The pointer returned points into `object` and is good only
    // while that lives.
    for (const auto& element : *found) {
        if (!element.is_object()) {
            return nullptr;
        }
    }
    return &*found;
}

// A number written with a fraction, such as 3.0, is not an integer here and reads as absent.
std::optional<std::int64_t> IntegerOf(const nlohmann::ordered_json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    // Values past INT64_MAX are held at it, since a plain cast would turn them negative. As an
    // index, the held value then fails the callers' bounds checks.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
    }
    return found->get<std::int64_t>();
}

// The whole text must be the number: "+501" gives 501, while "501x", "-2", "4294967296" and empty
// text give nothing. The plus is removed by hand because from_chars takes none.
std::optional<std::uint32_t> DecimalUnsigned32(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The name the frame line gives its image: the second of its pieces split at spaces.
std::optional<std::string_view> FrameImageName(std::string_view frame) {
    std::size_t at = 0;
    // In "0   libfoo.dylib  0x7fff" piece 0 is the frame number "0" and piece 1 is "libfoo.dylib".
    // The result is a view into the frame line, so it lives as long as the report's text.
    for (int piece = 0; piece < 2; ++piece) {
        const auto start = frame.find_first_not_of(' ', at);
        if (start == std::string_view::npos) {
            return std::nullopt;
        }
        // Without a further space find gives npos, and the piece then runs to the end of the line.
        const auto end = std::min(frame.find(' ', start), frame.size());
        if (piece == 1) {
            return frame.substr(start, end - start);
        }
        at = end;
    }
    return std::nullopt;
}

// How a line's name was read by hand: kNoMatch, the line cannot match the image pattern;
// kAskThePattern, a byte past ASCII stands where the pattern's (Unicode) white space could.
enum class PlainName { kName, kNoMatch, kAskThePattern };

bool IsHigh(char c) {
    return static_cast<unsigned char>(c) >= 0x80;
}

// The end of the run of printable ASCII from `at`: the first byte that is white space, a control
// byte or past ASCII. Eight bytes at a time: the lowest byte flagged below 0x21 is exact.
std::size_t PrintableRunEnd(std::string_view text, std::size_t at) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, sizeof word);
        // Subtracting 0x21 from each byte sets the high bit of bytes below it, and or-ing the word
        // in adds bytes past ASCII. A borrow can only disturb bytes above the one that caused it,
        // so the lowest flag holds and higher ones may not. In "ab cdefg" the space flags bit 23,
        // and 23 / 8 gives offset 2. This relies on little-endian order, where the lowest byte of
        // the word comes first in the text.
        if (const std::uint64_t stops = (((word - 0x21 * kOnes) & ~word) | word) & kHighs) {
            return at + static_cast<std::size_t>(std::countr_zero(stops)) / 8;
        }
    }
    // Takes the last bytes, fewer than eight, by the same rule as the word loop.
    while (at < text.size() && static_cast<unsigned char>(text[at]) > 0x20 && !IsHigh(text[at])) {
        ++at;
    }
    return at;
}

// Only asks whether a high bit is set anywhere in the word, so unlike PrintableRunEnd it does not
// depend on byte order.
bool HasHighByte(std::string_view text) {
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, sizeof word);
        if ((word & 0x8080808080808080u) != 0) {
            return true;
        }
    }
    for (; at < text.size(); ++at) {
        if (IsHigh(text[at])) {
            return true;
        }
    }
    return false;
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && IsAsciiBlank(text[at])) {
        ++at;
    }
    return at;
}

// The image pattern's name group ("\+?(\S+)" after "0x... - 0x...") of a trimmed image line, by a
// plain split: the fourth piece, the second being a dash. Where the pattern
// matches at all, its name is exactly this piece, so a line whose name no frame gives need not be
// matched; where a byte past ASCII stands before the name's end (`ascii`: the line has none), the
// pattern's white space is Unicode's and the pattern decides.
PlainName PlainImageName(std::string_view line, bool ascii, std::string_view& name) {
    // For "0x1000 - 0x1fff +Foo (1.0)" the first run ends at 6 and the dash is at 7; the second
    // address runs from 9 to 15, the name starts at 16 and ends at 20, and "+Foo" becomes "Foo".
    const std::size_t dash = SkipBlanks(line, PrintableRunEnd(line, 0));
    if (dash == line.size() || line[dash] != '-') {
        return ascii || !HasHighByte(line) ? PlainName::kNoMatch : PlainName::kAskThePattern;
    }
    const std::size_t start = SkipBlanks(line, PrintableRunEnd(line, SkipBlanks(line, dash + 1)));
    std::size_t end = start;
    for (;;) {
        end = PrintableRunEnd(line, end);
        if (end == line.size() || IsAsciiBlank(line[end]) || IsHigh(line[end])) {
            break;
        }
        ++end;  // a control byte is no white space
    }
    // The byte that ended the name is included, because a byte past ASCII there may be part of the
    // name or white space, which only the pattern can tell.
    if (!ascii && HasHighByte(line.substr(0, end + 1))) {
        return PlainName::kAskThePattern;
    }
    name = line.substr(start, end - start);
    // A lone "+" stays the name: the pattern's optional plus gives way when the group after it
    // would otherwise be empty.
    if (name.size() > 1 && name.front() == '+') {
        name.remove_prefix(1);
    }
    return PlainName::kName;
}

}  // namespace

// Use one Look per parser at a time, as a second would replace the facts and drop them at its own
// end. The parser must outlive the Look, which holds a reference to it.
CrashReportParser::Look::Look(CrashReportParser& parser) : m_parser(parser) {
    m_parser.m_lookFacts.emplace();
}

CrashReportParser::Look::~Look() {
    m_parser.m_lookFacts.reset();
}

CrashReportParser::CrashReportParser() = default;

// The plain auto return type makes the result a copy even where the facts answer a reference. That
// is needed because `once` dies on return, and it lets callers move from the result without
// emptying what the current look keeps.
template <typename LookUp>
auto CrashReportParser::withFacts(LookUp lookUp) {
    if (m_lookFacts) {
        return lookUp(*m_lookFacts);
    }
    CrashReportFacts once;
    return lookUp(once);
}

std::optional<CrashInfo> CrashReportParser::parseCrashReport(const std::string& path) {
    m_crashInfo.reset();
    // The old property texts stay in m_properties; clearing these bits is what makes them count as
    // not found.
    m_propertiesFound.reset();
    m_propertyCount = 0;
    // The frame and image lines are views into m_text, so they are dropped before the read below
    // replaces it.
    m_backTrace.clear();
    m_imageLines.clear();
    m_moduleMap.clear();
    m_parseBackTrace = ParseBackTraceState::NotBegin;
    m_parseBinaryImage = ParseBinaryImageState::NotBegin;
    m_isIpsFile = path.ends_with("ips");
    if (const auto error = ReportText::read(path, kLargestReport, m_text, &m_textIsAscii)) {
        Log(Logger::error, UntrustedFile::isMissing(error) ? "Error: Crash report " + path + " does not exist."
                                                           : "Error: Failed to load the report " + path + ".");
        return std::nullopt;
    }
    // The steps below write through m_crashInfo, and the JSON module step does nothing while it is
    // absent.
    m_crashInfo = CrashInfo{};
    if (m_isIpsFile) {
        parseJson(m_text);
    } else {
        parseText(m_text);
    }
    // The executable path is the one property a report cannot do without; whatever else was read
    // is not returned when it is empty.
    if (m_crashInfo->appPath.empty()) {
        Log(Logger::debug, "Did not parse the crash report successfully.");
        return std::nullopt;
    }
    return m_crashInfo;
}

void CrashReportParser::parseText(std::string_view text) {
    // Once the header is read and the crashed thread's frames have ended, every line up to the
    // list of code images is of no use, and every line after that list: they are not walked.
    for (std::size_t from = 0; from != std::string_view::npos;) {
        // `from` is set to npos before the walk, so the outer loop ends unless the walk below sets
        // a new place to resume from.
        const std::string_view rest = text.substr(from);
        from = std::string_view::npos;
        ReportText::forEachLine(rest, [&](std::string_view line) {
            textStep(line);
            // The walk goes on while a property is outstanding, the crashed thread's frames have
            // not ended, or the image list is being read.
            if (m_propertyCount < crashKeys.size() || m_parseBackTrace != ParseBackTraceState::End ||
                m_parseBinaryImage == ParseBinaryImageState::OnGoing) {
                return true;
            }
            // Skips straight to the list's heading if it has not been seen. With the list already
            // ended, `from` stays npos and parsing is over. The offset is counted in `text`, not
            // `rest`, as `line` is a view into both.
            if (m_parseBinaryImage == ParseBinaryImageState::NotBegin) {
                from = ReportText::findLine(text, static_cast<std::size_t>(line.data() + line.size() - text.data()),
                                            "Binary Images:");
            }
            return false;
        });
    }
    fillApplicationAttributes();
    chooseModuleFromBackTrace();
}

// The order of the steps matters: the header step has first call on each line, then the frame
// step, and what neither takes goes to the image step. Empty lines are dropped first, so a blank
// line does not end the frames.
void CrashReportParser::textStep(std::string_view line) {
    const std::string_view t = ReportText::trimmed(line);
    if (t.empty() || propertyStep(t)) {
        return;
    }
    switch (m_parseBackTrace) {
        case ParseBackTraceState::NotBegin:
            if (IsCrashedThreadLine(t)) {
                m_parseBackTrace = ParseBackTraceState::OnGoing;
                return;
            }
            break;
        case ParseBackTraceState::OnGoing:
            if (IsFrameLine(t)) {
                m_backTrace.push_back(t);
                return;
            }
            // The line that ends the frames is not consumed, so a "Binary Images:" right after
            // them still opens the image list.
            m_parseBackTrace = ParseBackTraceState::End;
            break;
        case ParseBackTraceState::End:
            break;
    }
    imageStep(t);
}

// Until all five properties are found, this also takes lines without a colon or with another key,
// which keeps them from the frame and image steps. Once they are found it takes nothing, so a
// later "Version:" line cannot overwrite the header's.
bool CrashReportParser::propertyStep(std::string_view line) {
    if (m_propertyCount >= crashKeys.size()) {
        return false;
    }
    // Splits at the first colon only, so the value of "Date/Time: 10:20:30" keeps its own colons.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return true;
    }
    const std::string_view key = ReportText::trimmed(line.substr(0, colon));
    if (!propertyIndex(key)) {
        return true;
    }
    if (colon + 1 == line.size()) {
        return false;
    }
    const std::string_view value = ReportText::trimmed(line.substr(colon + 1));
    if (!value.empty()) {
        setProperty(key, value);
    }
    return true;
}

// The position found here also indexes m_properties and m_propertiesFound, so crashKeys must not
// hold more names than kCrashKeyCount.
std::optional<std::size_t> CrashReportParser::propertyIndex(std::string_view name) const {
    const auto found = std::find(crashKeys.begin(), crashKeys.end(), name);
    return found == crashKeys.end() ? std::nullopt : std::optional<std::size_t>(found - crashKeys.begin());
}

// A name outside crashKeys is ignored. A repeated one replaces the text but is counted once, so
// m_propertyCount stays the number of distinct properties; the bit must therefore be tested before
// it is set.
void CrashReportParser::setProperty(std::string_view name, std::string_view value) {
    if (const auto index = propertyIndex(name)) {
        m_properties[*index].assign(value);
        m_propertyCount += m_propertiesFound.test(*index) ? 0 : 1;
        m_propertiesFound.set(*index);
    }
}

// The view is into m_properties and holds until that property is set again.
std::string_view CrashReportParser::property(std::string_view name) const {
    const auto index = propertyIndex(name);
    return index && m_propertiesFound.test(*index) ? std::string_view(m_properties[*index]) : std::string_view();
}

void CrashReportParser::imageStep(std::string_view line) {
    switch (m_parseBinaryImage) {
        case ParseBinaryImageState::NotBegin:
            if (line == "Binary Images:") {
                m_parseBinaryImage = ParseBinaryImageState::OnGoing;
            }
            return;
        case ParseBinaryImageState::End:
            return;
        case ParseBinaryImageState::OnGoing:
            break;
    }
    // The first line without "0x" closes the list, though it is itself still stored below.
    if (!line.starts_with("0x")) {
        m_parseBinaryImage = ParseBinaryImageState::End;
    }
    // Matched once the crashed thread's frames are known (readImagesOfTheBackTrace).
    m_imageLines.push_back(line);
}

void CrashReportParser::readImagesOfTheBackTrace() {
    auto& needed = m_neededImages;
    needed.clear();
    // Collects each name once, in frame order. The list is as short as the distinct images of one
    // thread, so a linear search does.
    for (const auto frame : m_backTrace) {
        if (const auto name = FrameImageName(frame);
            name && std::find(needed.begin(), needed.end(), *name) == needed.end()) {
            needed.push_back(*name);
        }
    }
    const auto& pattern = ImagePattern();
    // Reports are ASCII as a rule: one look at all the image lines spares one at each.
    const bool ascii =
        m_textIsAscii || m_imageLines.empty() ||
        !HasHighByte(std::string_view(m_imageLines.front().data(),
                                      static_cast<std::size_t>(m_imageLines.back().data() + m_imageLines.back().size() -
                                                               m_imageLines.front().data())));
    for (const auto line : m_imageLines) {
        if (!pattern) {
            Log(Logger::debug, "failed to parse binary info for (" + std::string(line) + ")");
            continue;
        }
        std::string_view name;
        const auto plain = PlainImageName(line, ascii, name);
        // A line left to the pattern passes even if no frame names its image; the extra map entry
        // does no harm, since the map is only searched by frame names.
        if (plain == PlainName::kNoMatch ||
            (plain == PlainName::kName && std::find(needed.begin(), needed.end(), name) == needed.end())) {
            continue;
        }
        if (ascii) {
            if (const auto image = AsciiImageLine::read(line)) {
                // Of several lines with the same image name, the last one read wins.
                m_moduleMap.insert_or_assign(
                    std::string(image->name),
                    ModuleInfo{std::string(image->name), std::string(image->path), std::string(image->version)});
            }
        } else if (const auto match = pattern->firstMatch(line)) {
            m_moduleMap.insert_or_assign(
                std::string(match->group(1)),
                ModuleInfo{std::string(match->group(1)), std::string(match->group(3)), std::string(match->group(2))});
        }
    }
}

// With frames in "/usr/lib/a", "/usr/lib/b" and "/Applications/Foo", the first is taken
// provisionally, the second changes nothing, and the third replaces the first and ends the search.
// If all lie in "/usr/lib/", the first stays. An empty path counts as outside.
bool CrashReportParser::takeFrameImage(std::size_t& count, const ModuleInfo& image) {
    if (count == 0 || !image.path.starts_with("/usr/lib/")) {
        m_crashInfo->module = image.name;
        m_crashInfo->modulePath = image.path;
        m_crashInfo->moduleVersion = image.version;
    }
    ++count;
    return !image.path.starts_with("/usr/lib/");
}

void CrashReportParser::chooseModuleFromBackTrace() {
    readImagesOfTheBackTrace();
    std::size_t count = 0;
    for (const auto frame : m_backTrace) {
        const auto name = FrameImageName(frame);
        if (!name) {
            // Frames without a known image leave `count` alone, so the first known image is still
            // the fallback.
            continue;
        }
        const auto image = m_moduleMap.find(*name);
        if (image == m_moduleMap.end()) {
            continue;
        }
        if (takeFrameImage(count, image->second)) {
            break;
        }
    }
    m_crashInfo->moduleTimeStamp =
        withFacts([this](CrashReportFacts& facts) { return facts.signingTime(m_crashInfo->modulePath); });
}

void CrashReportParser::parseJson(std::string_view text) {
    const auto blocks = CommonUtils::getJsonBlock(text);
    if (blocks.empty()) {
        Log(Logger::debug, "Cannot parse the report.");
        return;
    }
    // Blocks share one set of properties, so a later block's value replaces an earlier one's. The
    // attributes are filled only after the last block for that reason.
    for (const auto& block : blocks) {
        parseJsonBlock(block);
    }
    fillApplicationAttributes();
}

void CrashReportParser::parseJsonBlock(const std::string& block) {
    const auto decoded = ReportText::jsonObject(block);
    if (!decoded) {
        return;
    }
    const auto& object = *decoded;
    // Maps JSON keys to the names in crashKeys; a name not listed there would be dropped by
    // setProperty.
    static const std::pair<const char*, const char*> kTextKeys[] = {
        {"app_name", "Identifier"}, {"app_version", "Version"}, {"captureTime", "Date/Time"}, {"procPath", "Path"}};
    for (const auto& [jsonKey, property] : kTextKeys) {
        if (object.contains(jsonKey)) {
            setProperty(property, TextOf(object, jsonKey));
        }
    }
    if (object.contains("userID")) {
        const auto uid = IntegerOf(object, "userID");
        setProperty("User ID", std::to_string(uid.value_or(0)));
    }
    parseModuleInfoFromJsonDict(object);
}

// An object without a usable faulting thread, threads, images or frames leaves the module as it
// was, so a block holding only header properties does not disturb what another block set.
void CrashReportParser::parseModuleInfoFromJsonDict(const nlohmann::ordered_json& object) {
    if (!m_crashInfo || !object.is_object() || object.empty()) {
        return;
    }
    const auto faulting = IntegerOf(object, "faultingThread");
    const nlohmann::ordered_json* threads = ArrayOfObjects(object, "threads");
    const nlohmann::ordered_json* images = ArrayOfObjects(object, "usedImages");
    if (!faulting || !threads || !images || *faulting < 0 || static_cast<std::uint64_t>(*faulting) >= threads->size()) {
        return;
    }
    const nlohmann::ordered_json* frames = ArrayOfObjects((*threads)[static_cast<std::size_t>(*faulting)], "frames");
    if (!frames) {
        return;
    }
    std::size_t count = 0;
    for (const auto& frame : *frames) {
        // A frame with no index, or one outside the image list, is passed over like an unknown
        // image in the text form.
        const auto index = frame.empty() ? std::nullopt : IntegerOf(frame, "imageIndex");
        if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= images->size()) {
            continue;
        }
        const auto& image = (*images)[static_cast<std::size_t>(*index)];
        const ModuleInfo info{TextOf(image, "name"), TextOf(image, "path"),
                              TextOf(image, "CFBundleShortVersionString")};
        if (takeFrameImage(count, info)) {
            break;
        }
    }
    m_crashInfo->moduleTimeStamp =
        withFacts([this](CrashReportFacts& facts) { return facts.signingTime(m_crashInfo->modulePath); });
}

// Serves both forms, reading only what setProperty stored. The path is set first because the
// publisher and signing time are looked up from it.
void CrashReportParser::fillApplicationAttributes() {
    m_crashInfo->appPath = property("Path");
    m_crashInfo->application = property("Identifier");
    m_crashInfo->version = property("Version");
    // A user ID that is no 32-bit number, or that has no account, leaves the user unset.
    if (const auto uid = DecimalUnsigned32(property("User ID"))) {
        if (auto name = withFacts([&](CrashReportFacts& facts) { return facts.accountName(*uid); })) {
            m_crashInfo->user = std::move(*name);
        }
    }
    static platform::base::NoDestructor<const std::optional<DatePattern>> datePattern(
        DatePattern::compile("yyyy-MM-dd HH:mm:ss.SSS ZZZ"));
    // The sign is checked before the cast, as a negative time would become a huge unsigned one.
    if (const auto time = (*datePattern)->millisecondsSince1970(property("Date/Time")); time && *time > 0) {
        m_crashInfo->crashTime = static_cast<std::uint64_t>(*time);
    }
    if (auto publisher = withFacts([this](CrashReportFacts& facts) { return facts.publisher(m_crashInfo->appPath); })) {
        m_crashInfo->publisher = std::move(*publisher);
    }
    m_crashInfo->appTimeStamp =
        withFacts([this](CrashReportFacts& facts) { return facts.signingTime(m_crashInfo->appPath); });
}

}  // namespace macosnative
