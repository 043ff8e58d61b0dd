/*
 * Turns the text printed by dscl and launchctl into user ids, job records and a program path. Each
 * method splits the content into lines, trims them and checks length and number of pieces before
 * reading a field, so one odd line costs only itself and not the whole result. Numbers go through
 * ParseDecimal, which accepts a text as a whole or not at all.
 */
#include "MacOSNative/macOS/ServiceEvents/ServiceContentParser.h"

#include <limits>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/ServiceEvents/PathResolution.h"
#include "MacOSNative/macOS/ServiceEvents/ToolText.h"

namespace macosnative {
namespace {

// Digits with an optional sign, within [lowest, highest]; "+" is always allowed, "-" only when
// `negative` is.
template <typename Number>
std::optional<Number> ParseDecimal(const std::string& text, bool negative) {
    std::size_t at = 0;
    bool minus = false;
    if (at < text.size() && (text[at] == '+' || (negative && text[at] == '-'))) {
        minus = text[at] == '-';
        ++at;
    }
    // Empty text and a lone sign both end up here, as neither holds a digit.
    if (at == text.size()) {
        return std::nullopt;
    }
    long double value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[at] - '0');
        // Stops long digit runs early. The extra 1 lets the magnitude of the lowest negative
        // number through: for int32 "-2147483648" reaches 2147483648, one above the maximum, and
        // passes the range check below once negated.
        if (value > static_cast<long double>(std::numeric_limits<Number>::max()) + 1) {
            return std::nullopt;
        }
    }
    value = minus ? -value : value;
    if (value < static_cast<long double>(std::numeric_limits<Number>::min()) ||
        value > static_cast<long double>(std::numeric_limits<Number>::max())) {
        return std::nullopt;
    }
    return static_cast<Number>(value);
}

// Removes each leading and trailing copy of the character but none inside the text; a text made
// only of it becomes empty.
std::string Stripped(std::string text, char edge) {
    const std::size_t begin = text.find_first_not_of(edge);
    if (begin == std::string::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(edge) - begin + 1);
}

void Log(const std::string& message) {
    Logger::shared().logWith(Logger::debug, message);
}

}  // namespace

std::vector<std::uint32_t> ServiceContentParser::parseUids(const std::string& content) const {
    std::vector<std::uint32_t> uids;
    for (const auto& line : toolLines(content)) {
        const std::string t = trimmed(line);
        const auto pieces = splitDroppingEmpty(t, ' ');
        if (characterCount(t) < 3 || pieces.size() != 2) {
            Log("Failed to parse the line " + t);
            continue;
        }
        // The minus sign is refused here, so a line such as "nobody -2" passes the shape check and
        // then adds no id.
        if (const auto uid = ParseDecimal<std::uint32_t>(pieces[1], false)) {
            uids.push_back(*uid);
        }
    }
    return uids;
}

std::optional<std::vector<ServiceRawData>> ServiceContentParser::parseServiceList(
    const std::string& content, std::optional<std::uint32_t> uid) const {
    const auto lines = toolLines(content);
    if (lines.empty()) {
        Log("The content does not contain any lines.");
        return std::nullopt;
    }
    std::vector<ServiceRawData> jobs;
    // Starts at 1 because launchctl prints its column titles first. Content with only that line
    // gives a present but empty list.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string t = trimmed(lines[i]);
        const auto pieces = splitDroppingEmpty(t, '\t');
        if (characterCount(t) < 6 || pieces.size() != 3) {
            Log("Invalid line: " + t);
            continue;
        }
        // The columns are process id, status and label; the status is not kept. A job that is not
        // running has "-" as its id, which ParseDecimal reads as a sign without digits, so pid
        // stays absent.
        jobs.push_back({trimmed(pieces[2]), ParseDecimal<std::int32_t>(trimmed(pieces[0]), true), uid});
    }
    return jobs;
}

std::optional<std::string> ServiceContentParser::parseServiceProgram(const std::string& content) const {
    static const std::string kKey = "\"Program\"";
    for (const auto& line : toolLines(content)) {
        const std::string t = trimmed(line);
        // The key includes its closing quote, so a "ProgramArguments" line does not match.
        if (characterCount(t) < 12 || t.compare(0, kKey.size(), kKey) != 0) {
            continue;
        }
        const auto pieces = splitDroppingEmpty(t, '=');
        if (pieces.size() != 2) {
            continue;
        }
        // The semicolon has to go before the quotes, since it stands outside them: "/bin/agent";
        // first loses its semicolon, then both quotes, and leaves /bin/agent.
        return resolvingSymlinksInPath(Stripped(Stripped(trimmed(pieces[1]), ';'), '"'));
    }
    Log("Failed to parse the content " + content);
    return std::nullopt;
}

}  // namespace macosnative
