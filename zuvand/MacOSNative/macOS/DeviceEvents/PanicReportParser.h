#pragma once
// Reads one kernel panic report file, in its plain-text form or its JSON form (one or more JSON
// objects in a file ending in "panic" or "ips"), into a PanicInfo: the panic reason, the
// backtrace, the panicked process, the system version and the time of the panic.
//
//   auto parser = std::make_shared<PanicReportParser>();
//   if (auto info = parser->parsePanicReport("/Library/Logs/DiagnosticReports/x.panic")) use(*info);
//
// Answers absent (with a log line where the report was expected to be readable) for a path of
// another ending, a missing, unreadable or empty file, or a report without a panic reason. The
// parser keeps the last result; one parser serves one source, on that source's queue only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "MacOSNative/macOS/Common/NativeObject.h"
#include "MacOSNative/macOS/DeviceEvents/PanicInfo.h"

namespace macosnative {

class PanicReportParser : public NativeObject {
public:
    // Reports past this size are skipped.
    static constexpr std::size_t kLargestReport = 16 << 20;

    PanicReportParser();

    std::optional<PanicInfo> parsePanicReport(const std::string& path);

    const std::string timestampKey = "timestamp";
    const std::string macosVersionKeyIntel = "Mac OS version";
    const std::string macosVersionKeyM1 = "OS version";
    const std::string macOSPanicStringKey = "macOSPanicString";
    const std::string panicStringKey = "panicString";
    const std::string processKeyIntel = "process name corresponding to current thread";
    const std::string processKeyM1 = "Panicked task";
    const std::string backtraceKeyIntel = "Backtrace";
    const std::string backtraceKeyM1 = "Panicked thread";
    const std::string osVersionSecondaryKey = "os_version";

private:
    void parseText(std::string_view text);
    void parseJsonBlock(const std::string& block);
    // Runs over the lines of a text with a fresh pending key.
    void processLines(std::string_view text);
    // True while the pending key stays open.
    bool pendingKeyStep(const std::string& key, const std::string& line);
    std::optional<std::string> attributeLineStep(const std::string& line);
    void dateStep(const std::string& line);

    std::optional<PanicInfo> m_panicInfo;
    bool m_isIpsFile = false;
};

}  // namespace macosnative
