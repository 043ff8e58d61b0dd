// The panic parser: lines are walked with one pending key (a header whose content follows on the
// next lines: the backtrace frames, the version); JSON blocks are decoded with nlohmann's
// ordered reader, so keys are visited in the file's order.
#include "MacOSNative/macOS/DeviceEvents/PanicReportParser.h"

#include <nlohmann/json.hpp>

#include <array>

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

constexpr std::array<std::string_view, 7> kDateKeys = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

void Log(std::uint32_t level, const std::string& message) {
    Logger::shared().logWith(level, message);
}

std::string Trimmed(std::string_view text) {
    return std::string(ReportText::trimmed(text));
}

bool StartsWithEither(std::string_view text, std::string_view a, std::string_view b) {
    return text.starts_with(a) || text.starts_with(b);
}

// Matches a backtrace frame, a pair such as "0xffffffa0 : 0xffffff80", with hex digits in lower
// case only.
const Regex& FramePattern() {
    static platform::base::NoDestructor<const Regex> pattern(*Regex::compile(R"(^0x[a-f0-9]+\s*:\s*0x[a-f0-9]+)"));
    return *pattern;
}
// Matches a register line of two values with two-character names, such as "lr: 0xfe00  fp:
// 0xfe10".
const Regex& RegisterPattern() {
    static platform::base::NoDestructor<const Regex> pattern(
        *Regex::compile(R"(^\w{2}:\s+0x[a-f0-9]+\s*\w{2}:\s+0x[a-f0-9]+)"));
    return *pattern;
}
const Regex& PanicKeyPattern() {
    static platform::base::NoDestructor<const Regex> pattern(*Regex::compile(R"(panic\(.+\))"));
    return *pattern;
}

// Values that are not strings become empty text, because get<std::string>() throws on them.
std::string TextValue(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

PanicReportParser::PanicReportParser() = default;

// The path's ending decides the version key, while the presence of JSON blocks decides how the
// text is read. The helpers write into m_panicInfo and dereference it unchecked, so they may run
// only once it has been set here.
std::optional<PanicInfo> PanicReportParser::parsePanicReport(const std::string& path) {
    const bool isPanic = path.ends_with("panic");
    const bool isIps = path.ends_with("ips");
    if (!isPanic && !isIps) {
        return std::nullopt;
    }
    m_isIpsFile = isIps;
    std::string text;
    if (const auto error = ReportText::read(path, kLargestReport, text)) {
        if (UntrustedFile::isMissing(error)) {
            Log(Logger::error, "Error: Panic report " + path + " does not exist.");
        } else {
            Log(Logger::debug, "Failed to load the report " + path + ".");
        }
        return std::nullopt;
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Starts from a fresh value, so that no field of the previous report leaks into this one.
    m_panicInfo = PanicInfo{};
    m_panicInfo->crashPath = path;
    const auto blocks = CommonUtils::getJsonBlock(text);
    if (blocks.empty()) {
        parseText(text);
    } else {
        // The blocks fill the same PanicInfo, so the reason may come from one block and the time
        // or version from another.
        for (const auto& block : blocks) {
            parseJsonBlock(block);
        }
    }
    // Only the JSON form can end up here without a reason, since parseText falls back to the whole
    // text, which is not empty.
    if (m_panicInfo->panicReason.empty()) {
        Log(Logger::debug, "Panic report " + path + " is not supported by current parser.");
        return std::nullopt;
    }
    return m_panicInfo;
}

void PanicReportParser::parseText(std::string_view text) {
    processLines(text);
    if (m_panicInfo->panicReason.empty()) {
        m_panicInfo->panicReason = std::string(text);
    }
}

void PanicReportParser::parseJsonBlock(const std::string& block) {
    const auto decoded = ReportText::jsonObject(block);
    if (!decoded) {
        return;
    }
    const auto& object = *decoded;
    // panicString takes over when macOSPanicString is absent, not a string, empty or still the
    // placeholder "not yet set".
    std::string panicKey = macOSPanicStringKey;
    const auto preferred = object.find(macOSPanicStringKey);
    if (preferred == object.end() || !preferred->is_string() || preferred->get<std::string>().empty() ||
        preferred->get<std::string>() == "not yet set") {
        panicKey = panicStringKey;
    }
    const std::string versionKey = m_isIpsFile ? "macos_version" : "os_version";
    static platform::base::NoDestructor<const std::optional<DatePattern>> timestampPattern(
        DatePattern::compile("yyyy-MM-dd HH:mm:ss.SS ZZZ"));
    for (const auto& [key, value] : object.items()) {
        const std::string text = TextValue(value);
        if (key == timestampKey) {
            // Replaces a time that dateStep may already have found in the panic text, if that key
            // came earlier. Text that does not fit the pattern leaves the time as it was.
            if (const auto read = (*timestampPattern)->millisecondsSince1970(text)) {
                m_panicInfo->timestamp = static_cast<std::uint64_t>(*read);
            }
        } else if (key == versionKey) {
            m_panicInfo->version = text;
        } else if (key == panicKey) {
            // The panic text has the same line layout as a plain report. If no panic(...) line
            // gives a reason, the whole value serves as one.
            processLines(text);
            if (m_panicInfo->panicReason.empty()) {
                m_panicInfo->panicReason = text;
            }
        } else if (key == osVersionSecondaryKey) {
            // Reached only for "ips" files, because otherwise os_version is versionKey and is
            // taken above. It fills a gap only, and a macos_version that comes later overwrites
            // it.
            if (m_panicInfo->version.empty()) {
                m_panicInfo->version = text;
            }
        }
    }
}

// Each trimmed line goes either to the open key or to the header check, not to both. Text ending
// in a newline yields one last empty line, which also ends an open backtrace.
void PanicReportParser::processLines(std::string_view text) {
    std::optional<std::string> pending;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        if (pending) {
            if (!pendingKeyStep(*pending, line)) {
                pending.reset();
            }
        } else {
            pending = attributeLineStep(line);
        }
        // The header line alone makes stackTrace non-empty, so stopping while a key is pending
        // would cut off the frames.
        if (m_panicInfo->isComplete() && !pending) {
            return;
        }
        if (end == text.size()) {
            return;
        }
    }
}

// A backtrace stays open for as long as lines look like frames or registers. A version header
// takes exactly one line and closes.
bool PanicReportParser::pendingKeyStep(const std::string& key, const std::string& line) {
    if (StartsWithEither(key, backtraceKeyIntel, backtraceKeyM1)) {
        if (FramePattern().matches(line) || RegisterPattern().matches(line)) {
            m_panicInfo->stackTrace += "\n" + line;
            return true;
        }
        return false;
    }
    if (StartsWithEither(key, macosVersionKeyIntel, macosVersionKeyM1)) {
        m_panicInfo->macosVersion = line;
    }
    return false;
}

// Splits at the first colon and returns the line itself as the pending key when its content
// follows below. pendingKeyStep tests the start of that line, so it must be kept from its first
// character.
std::optional<std::string> PanicReportParser::attributeLineStep(const std::string& line) {
    std::optional<std::string> pending;
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        const std::string key = Trimmed(std::string_view(line).substr(0, colon));
        const std::string value = Trimmed(std::string_view(line).substr(colon + 1));
        bool recognised = false;
        bool open = false;
        std::string lowered = key;
        for (char& c : lowered) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // Compared in lower case and anywhere in the key, so "BSD process name corresponding to
        // current thread: launchd" gives "launchd".
        if (lowered.find(processKeyIntel) != std::string::npos) {
            m_panicInfo->process = value;
            recognised = true;
        } else {
            if (key.starts_with(processKeyM1)) {
                // The name is the last word: "Panicked task 0xfe00: 120 pages, 4 threads: pid 0:
                // kernel_task" gives "kernel_task".
                const auto lastWord = value.find_last_of(kWhiteSpace);
                m_panicInfo->process = lastWord == std::string::npos ? value : value.substr(lastWord + 1);
            }
            if (PanicKeyPattern().matches(key)) {
                m_panicInfo->panicReason = value;
                recognised = true;
            } else if (StartsWithEither(key, macosVersionKeyIntel, macosVersionKeyM1)) {
                recognised = true;
                if (!value.empty()) {
                    m_panicInfo->macosVersion = value;
                } else {
                    // "Mac OS version:" with nothing after it leaves the version to the next line.
                    open = true;
                }
            } else if (StartsWithEither(key, backtraceKeyIntel, backtraceKeyM1)) {
                recognised = true;
                open = true;
            }
        }
        if (recognised && open) {
            if (StartsWithEither(line, backtraceKeyIntel, backtraceKeyM1)) {
                m_panicInfo->stackTrace = line;
            }
            pending = line;
        }
    }
    // Runs whether or not a colon was found, since the clock time in a date line contains colons
    // too.
    if (line.find(' ') != std::string::npos) {
        dateStep(line);
    }
    return pending;
}

// The first date that can be read wins. Checking for a leading weekday first spares other lines
// the pattern match.
void PanicReportParser::dateStep(const std::string& line) {
    if (m_panicInfo->timestamp != 0) {
        return;
    }
    const std::string first = Trimmed(std::string_view(line).substr(0, line.find(' ')));
    if (std::find(kDateKeys.begin(), kDateKeys.end(), first) == kDateKeys.end()) {
        return;
    }
    static platform::base::NoDestructor<const std::optional<DatePattern>> pattern(
        DatePattern::compile("E MMM dd HH:mm:ss yyyy"));
    if (const auto read = (*pattern)->millisecondsSince1970(line)) {
        m_panicInfo->timestamp = static_cast<std::uint64_t>(*read);
    }
}

}  // namespace macosnative
