/*
 * Turns the head of a hang report into a HangInfo. parseAppHangReport loads the text and goes
 * through it line by line, splitting "key: value" pairs until stopTest ends the loop, with
 * durationStep converting the duration to milliseconds. The application name and publisher are
 * derived afterwards from the path found. The result is built up in m_hangInfo, so one parser can
 * handle only one report at a time.
 */
#include "MacOSNative/macOS/AppEvents/AppHangReportParser.h"

#include <charconv>
#include <cmath>

#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/ReportText.h"
#include "MacOSNative/macOS/Common/UntrustedFile.h"
#include "platform/base/NoDestructor.h"
#include "platform/regex/Regex.h"

namespace macosnative {
namespace {

// Trailing slashes are dropped first: "/Applications/Foo.app/" gives "Foo.app", while "/" and a
// name without a slash come back unchanged.
std::string LastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

}  // namespace

AppHangReportParser::AppHangReportParser() = default;

std::optional<HangInfo> AppHangReportParser::parseAppHangReport(const std::string& path) {
    std::string text;
    if (const auto error = ReportText::read(path, kLargestReport, text)) {
        Logger::shared().logWith(Logger::error, UntrustedFile::isMissing(error)
                                                    ? "Error: Hang report " + path + " does not exist."
                                                    : "Error: Failed to load the report " + path + ".");
        return std::nullopt;
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Starts from an empty record so nothing of the previous report remains; it must precede the
    // loop, since stopTest dereferences m_hangInfo.
    m_hangInfo = HangInfo{};
    ReportText::forEachLine(text, [this](std::string_view line) {
        const std::string_view t = ReportText::trimmed(line);
        const bool stop = stopTest(t);
        // Splits at the first colon only, so a value may hold colons itself. When a key comes
        // twice, the later line wins.
        if (const auto colon = t.find(':'); colon != std::string_view::npos) {
            const std::string_view key = ReportText::trimmed(t.substr(0, colon));
            const std::string_view value = ReportText::trimmed(t.substr(colon + 1));
            if (key == "Path") {
                m_hangInfo->appPath = std::string(value);
            } else if (key == "Version") {
                m_hangInfo->version = std::string(value);
            } else if (key == "Duration") {
                durationStep(value);
            }
        }
        return !stop;
    });
    if (!m_hangInfo->appPath.empty()) {
        m_hangInfo->application = LastPathComponent(m_hangInfo->appPath);
        // The publisher depends on the path, so a report without one leaves both publisher and
        // application empty.
        const auto attributes = CommonUtils::getAppAttributes({"NSHumanReadableCopyright"}, m_hangInfo->appPath);
        if (const auto copyright = attributes.find("NSHumanReadableCopyright"); copyright != attributes.end()) {
            m_hangInfo->publisher = copyright->second;
        }
    }
    return m_hangInfo;
}

bool AppHangReportParser::stopTest(std::string_view t) const {
    if (!m_hangInfo->appPath.empty() && !m_hangInfo->application.empty() && !m_hangInfo->version.empty() &&
        m_hangInfo->duration != 0) {
        return true;
    }
    return t.starts_with(separator);
}

void AppHangReportParser::durationStep(std::string_view value) {
    static platform::base::NoDestructor<const std::optional<platform::regex::Regex>> pattern(
        platform::regex::Regex::compile(R"(^\d+.*\d*s)"));
    if (value.empty() || !*pattern || !(*pattern)->firstMatch(value)) {
        return;
    }
    // Drops the last character, the "s" in "2.75s", which gives 2.75 and then 2750 milliseconds.
    // The pattern matches only the start, so the number must be consumed to its end: "2s or more"
    // is ignored.
    const std::string_view number = value.substr(0, value.size() - 1);
    double seconds = 0;
    const auto [end, failed] = std::from_chars(number.data(), number.data() + number.size(), seconds);
    if (failed != std::errc() || end != number.data() + number.size() || !std::isfinite(seconds)) {
        return;
    }
    const double milliseconds = std::trunc(seconds * 1000);
    // Beyond the record's range the value has no meaning; the earlier one stays.
    if (milliseconds < 0 || milliseconds >= 18446744073709551616.0) {
        return;
    }
    // The range test above has to come first, because converting a double outside the target's
    // range is undefined.
    m_hangInfo->duration = static_cast<std::uint64_t>(milliseconds);
}

}  // namespace macosnative
