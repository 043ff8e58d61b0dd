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
// is called from one thread at a time. A source that parses many reports in one look holds a
// Look for it, so what the reports share (account names, publishers, signing times) is looked up
// once per look:
//
//   const CrashReportParser::Look look(*parser);
//   for (const auto& path : newReports) parser->parseCrashReport(path);
//
// Of a text report's code images only those its crashed thread's frames name are matched.

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "MacOSNative/macOS/AppEvents/CrashInfo.h"
#include "MacOSNative/macOS/AppEvents/CrashReportFacts.h"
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

    // While it lives, the parser's look-ups of what reports share are kept (CrashReportFacts).
    class Look {
    public:
        explicit Look(CrashReportParser& parser);
        ~Look();
        Look(const Look&) = delete;
        Look& operator=(const Look&) = delete;

    private:
        CrashReportParser& m_parser;
    };

    CrashReportParser();

    std::optional<CrashInfo> parseCrashReport(const std::string& path);
    // The module step of the JSON form, on one decoded object.
    void parseModuleInfoFromJsonDict(const nlohmann::ordered_json& object);

    static constexpr std::size_t kCrashKeyCount = 5;
    const std::vector<std::string> crashKeys = {"Path", "Identifier", "Version", "User ID", "Date/Time"};

private:
    void parseText(std::string_view text);
    // One line of the text form through the header, frame and image steps.
    void textStep(std::string_view line);
    void parseJson(std::string_view text);
    void parseJsonBlock(const std::string& block);
    // Whether the header step took the line.
    bool propertyStep(std::string_view line);
    // The position of a property name in crashKeys, absent for another name.
    std::optional<std::size_t> propertyIndex(std::string_view name) const;
    void setProperty(std::string_view name, std::string_view value);
    // The property's text, empty when it was not found.
    std::string_view property(std::string_view name) const;
    void imageStep(std::string_view line);
    // The image lines of the names the crashed thread's frames give, into moduleMap.
    void readImagesOfTheBackTrace();
    void chooseModuleFromBackTrace();
    void fillApplicationAttributes();
    // Sets the module the first time, and for good at the first image outside "/usr/lib/";
    // answers whether the choice is final.
    bool takeFrameImage(std::size_t& count, const ModuleInfo& image);

    // The facts of the current look; without one, a fresh one for each look-up.
    template <typename LookUp>
    auto withFacts(LookUp lookUp);

    std::optional<CrashInfo> m_crashInfo;
    // The header properties found, by the position of their name in crashKeys; the texts keep
    // their storage from report to report.
    std::array<std::string, kCrashKeyCount> m_properties;
    std::bitset<kCrashKeyCount> m_propertiesFound;
    std::size_t m_propertyCount = 0;
    // Frame lines and the lines of the list of code images, in the current report's text.
    std::vector<std::string_view> m_backTrace;
    std::vector<std::string_view> m_imageLines;
    // The image names the crashed thread's frames give, their storage kept from report to report.
    std::vector<std::string_view> m_neededImages;
    std::map<std::string, ModuleInfo, std::less<>> m_moduleMap;
    ParseBackTraceState m_parseBackTrace = ParseBackTraceState::NotBegin;
    ParseBinaryImageState m_parseBinaryImage = ParseBinaryImageState::NotBegin;
    bool m_isIpsFile = false;
    // The current report's text, its storage kept for the next.
    std::string m_text;
    // Whether no byte of the current report's text is past ASCII.
    bool m_textIsAscii = false;
    std::optional<CrashReportFacts> m_lookFacts;
};

}  // namespace macosnative
