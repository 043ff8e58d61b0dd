#pragma once
// Reads the header of one application hang report (the lines above its first line of eight
// hyphens) into a HangInfo: the hung executable's path and file name, its version, how long it
// hung, and the publisher from the application bundle's information property list.
//
//   auto parser = std::make_shared<AppHangReportParser>();
//   if (auto info = parser->parseAppHangReport("/Library/Logs/DiagnosticReports/Foo.hang")) use(*info);
//
// A non-empty readable report always gives a HangInfo, with empty texts and duration 0 for what
// it does not hold; a missing or unreadable file answers absent with a log line, an empty one
// without. One parser serves one source, on that source's queue only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "MacOSNative/macOS/AppEvents/HangInfo.h"
#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

class AppHangReportParser : public NativeObject {
public:
    // Reports past this size are skipped; a hang report holds the samples of every thread.
    static constexpr std::size_t kLargestReport = 64 << 20;

    AppHangReportParser();

    std::optional<HangInfo> parseAppHangReport(const std::string& path);

    const std::string separator = "--------";

private:
    // Whether the line loop ends after the line `t`.
    bool stopTest(std::string_view t) const;
    void durationStep(std::string_view value);

    std::optional<HangInfo> m_hangInfo;
};

}  // namespace macosnative
