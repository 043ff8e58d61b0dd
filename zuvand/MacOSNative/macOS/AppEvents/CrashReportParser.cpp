// The crash parser: the text form walks its lines through three steps (the header properties,
// the crashed thread's frames, the list of code images), the JSON form copies the same
// properties from its objects and reads the frames by image index.
#include "MacOSNative/macOS/AppEvents/CrashReportParser.h"

#include <pwd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

#include "MacOSNative/macOS/AppEvents/CodeSigningTime.h"
#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/DatePattern.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/ReportText.h"
#include "MacOSNative/macOS/Common/UntrustedFile.h"
#include "platform/dispatch/NoDestructor.h"
#include "platform/regex/Regex.h"

namespace macosnative {
namespace {

using platform::regex::Regex;

void Log(std::uint32_t level, const std::string& message) {
    Logger::shared().logWith(level, message);
}

const std::optional<Regex>& CrashedThreadPattern() {
    static platform::dispatch::NoDestructor<const std::optional<Regex>> pattern(
        Regex::compile(R"(^Thread\s+\d+\s+Crashed:)"));
    return *pattern;
}
const std::optional<Regex>& FramePattern() {
    static platform::dispatch::NoDestructor<const std::optional<Regex>> pattern(Regex::compile(R"(^\d+\s+.+)"));
    return *pattern;
}
const std::optional<Regex>& ImagePattern() {
    static platform::dispatch::NoDestructor<const std::optional<Regex>> pattern(Regex::compile(
        R"(^0x[a-f0-9]+\s+-\s+0x[a-f0-9]+\s+\+?(\S+)\s+\((.+)\)\s+<.+>\s+(.+))", {.caseInsensitive = true}));
    return *pattern;
}

bool Matches(const std::optional<Regex>& pattern, std::string_view text) {
    return pattern && pattern->firstMatch(text).has_value();
}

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
    for (const auto& element : *found) {
        if (!element.is_object()) {
            return nullptr;
        }
    }
    return &*found;
}

std::optional<std::int64_t> IntegerOf(const nlohmann::ordered_json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
    }
    return found->get<std::int64_t>();
}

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

std::optional<std::string> AccountName(std::uint32_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_name == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_name);
}

}  // namespace

CrashReportParser::CrashReportParser() = default;

std::optional<CrashInfo> CrashReportParser::parseCrashReport(const std::string& path) {
    m_crashInfo.reset();
    m_properties.clear();
    m_backTrace.clear();
    m_moduleMap.clear();
    m_parseBackTrace = ParseBackTraceState::NotBegin;
    m_parseBinaryImage = ParseBinaryImageState::NotBegin;
    m_isIpsFile = path.ends_with("ips");
    if (const auto error = ReportText::read(path, kLargestReport, m_text)) {
        Log(Logger::error, UntrustedFile::isMissing(error) ? "Error: Crash report " + path + " does not exist."
                                                           : "Error: Failed to load the report " + path + ".");
        return std::nullopt;
    }
    m_crashInfo = CrashInfo{};
    if (m_isIpsFile) {
        parseJson(m_text);
    } else {
        parseText(m_text);
    }
    if (m_crashInfo->appPath.empty()) {
        Log(Logger::debug, "Did not parse the crash report successfully.");
        return std::nullopt;
    }
    return m_crashInfo;
}

void CrashReportParser::parseText(std::string_view text) {
    ReportText::forEachLine(text, [this](std::string_view line) {
        const std::string_view t = ReportText::trimmed(line);
        if (t.empty() || propertyStep(t)) {
            return true;
        }
        switch (m_parseBackTrace) {
            case ParseBackTraceState::NotBegin:
                if (Matches(CrashedThreadPattern(), t)) {
                    m_parseBackTrace = ParseBackTraceState::OnGoing;
                    return true;
                }
                break;
            case ParseBackTraceState::OnGoing:
                if (Matches(FramePattern(), t)) {
                    m_backTrace.emplace_back(t);
                    return true;
                }
                m_parseBackTrace = ParseBackTraceState::End;
                break;
            case ParseBackTraceState::End:
                break;
        }
        imageStep(t);
        return true;
    });
    fillApplicationAttributes();
    chooseModuleFromBackTrace();
}

bool CrashReportParser::propertyStep(std::string_view line) {
    if (m_properties.size() >= crashKeys.size()) {
        return false;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return true;
    }
    const std::string key(ReportText::trimmed(line.substr(0, colon)));
    if (std::find(crashKeys.begin(), crashKeys.end(), key) == crashKeys.end()) {
        return true;
    }
    if (colon + 1 == line.size()) {
        return false;
    }
    const std::string_view value = ReportText::trimmed(line.substr(colon + 1));
    if (!value.empty()) {
        m_properties[key] = std::string(value);
    }
    return true;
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
    if (!line.starts_with("0x")) {
        m_parseBinaryImage = ParseBinaryImageState::End;
    }
    const auto& pattern = ImagePattern();
    if (!pattern) {
        Log(Logger::debug, "failed to parse binary info for (" + std::string(line) + ")");
        return;
    }
    if (const auto match = pattern->firstMatch(line)) {
        ModuleInfo image{std::string(match->group(1)), std::string(match->group(3)), std::string(match->group(2))};
        std::string name = image.name;
        m_moduleMap[name] = std::move(image);
    }
}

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
    std::size_t count = 0;
    for (const auto& frame : m_backTrace) {
        std::vector<std::string_view> pieces;
        std::size_t at = 0;
        while (pieces.size() < 2 && at < frame.size()) {
            const auto start = frame.find_first_not_of(' ', at);
            if (start == std::string::npos) {
                break;
            }
            const auto end = std::min(frame.find(' ', start), frame.size());
            pieces.push_back(std::string_view(frame).substr(start, end - start));
            at = end;
        }
        if (pieces.size() < 2) {
            continue;
        }
        const auto image = m_moduleMap.find(std::string(pieces[1]));
        if (image == m_moduleMap.end()) {
            continue;
        }
        if (takeFrameImage(count, image->second)) {
            break;
        }
    }
    m_crashInfo->moduleTimeStamp = CodeSigningTime::of(m_crashInfo->modulePath);
}

void CrashReportParser::parseJson(std::string_view text) {
    const auto blocks = CommonUtils::getJsonBlock(text);
    if (blocks.empty()) {
        Log(Logger::debug, "Cannot parse the report.");
        return;
    }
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
    static const std::pair<const char*, const char*> kTextKeys[] = {
        {"app_name", "Identifier"}, {"app_version", "Version"}, {"captureTime", "Date/Time"}, {"procPath", "Path"}};
    for (const auto& [jsonKey, property] : kTextKeys) {
        if (object.contains(jsonKey)) {
            m_properties[property] = TextOf(object, jsonKey);
        }
    }
    if (object.contains("userID")) {
        const auto uid = IntegerOf(object, "userID");
        m_properties["User ID"] = std::to_string(uid.value_or(0));
    }
    parseModuleInfoFromJsonDict(object);
}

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
    m_crashInfo->moduleTimeStamp = CodeSigningTime::of(m_crashInfo->modulePath);
}

void CrashReportParser::fillApplicationAttributes() {
    const auto property = [this](const char* key) {
        const auto found = m_properties.find(key);
        return found == m_properties.end() ? std::string() : found->second;
    };
    m_crashInfo->appPath = property("Path");
    m_crashInfo->application = property("Identifier");
    m_crashInfo->version = property("Version");
    if (const auto uid = DecimalUnsigned32(property("User ID"))) {
        if (auto name = AccountName(*uid)) {
            m_crashInfo->user = std::move(*name);
        }
    }
    static platform::dispatch::NoDestructor<const std::optional<DatePattern>> datePattern(
        DatePattern::compile("yyyy-MM-dd HH:mm:ss.SSS ZZZ"));
    if (const auto time = (*datePattern)->millisecondsSince1970(property("Date/Time")); time && *time > 0) {
        m_crashInfo->crashTime = static_cast<std::uint64_t>(*time);
    }
    const auto attributes = CommonUtils::getAppAttributes({"NSHumanReadableCopyright"}, m_crashInfo->appPath);
    if (const auto copyright = attributes.find("NSHumanReadableCopyright"); copyright != attributes.end()) {
        m_crashInfo->publisher = copyright->second;
    }
    m_crashInfo->appTimeStamp = CodeSigningTime::of(m_crashInfo->appPath);
}

}  // namespace macosnative
