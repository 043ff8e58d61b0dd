#pragma once
// Reads one application crash report file into a CrashInfo: which application crashed (its
// identifier, executable path, version, publisher and signing time), when, under which user,
// and the faulting code module (the image of the crashed thread's first frame that lies outside
// "/usr/lib/", else of its first known frame). A path ending in "ips" is read as the JSON form
// (one or more JSON objects), any other as the plain-text form.
//
//   auto parser = std::make_shared<CrashReportParser>();
//   if (auto info = parser->parseCrashReport("/Library/Logs/DiagnosticReports/Foo.crash")) use(*info);
//
// Answers absent (with a log line) for a missing or unreadable file and for a report without an
// executable path. The parser holds one report's state at a time and keeps the last result; it
// is called from one thread at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "MacOSNative/macOS/AppEvents/CrashInfo.h"
#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

class CrashReportParser : public NativeObject {
public:
    struct ModuleInfo {
        std::string name;
        std::string path;
        std::string version;
    };
    enum class ParseBackTraceState { NotBegin = 0, OnGoing = 1, End = 2 };
    enum class ParseBinaryImageState { NotBegin = 0, OnGoing = 1, End = 2 };

    // Reports past this size are skipped.
    static constexpr std::size_t kLargestReport = 16 << 20;

    CrashReportParser();

    std::optional<CrashInfo> parseCrashReport(const std::string& path);
    // The module step of the JSON form, on one decoded object.
    void parseModuleInfoFromJsonDict(const nlohmann::ordered_json& object);

    const std::vector<std::string> crashKeys = {"Path", "Identifier", "Version", "User ID", "Date/Time"};

private:
    void parseText(std::string_view text);
    void parseJson(std::string_view text);
    void parseJsonBlock(const std::string& block);
    // Whether the header step took the line.
    bool propertyStep(std::string_view line);
    void imageStep(std::string_view line);
    void chooseModuleFromBackTrace();
    void fillApplicationAttributes();
    // Sets the module the first time, and for good at the first image outside "/usr/lib/";
    // answers whether the choice is final.
    bool takeFrameImage(std::size_t& count, const ModuleInfo& image);

    std::optional<CrashInfo> m_crashInfo;
    std::map<std::string, std::string> m_properties;
    std::vector<std::string> m_backTrace;
    std::map<std::string, ModuleInfo> m_moduleMap;
    ParseBackTraceState m_parseBackTrace = ParseBackTraceState::NotBegin;
    ParseBinaryImageState m_parseBinaryImage = ParseBinaryImageState::NotBegin;
    bool m_isIpsFile = false;
    // The current report's text, its storage kept for the next.
    std::string m_text;
};

}  // namespace macosnative
