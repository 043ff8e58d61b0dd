// Crash and hang reports from any bytes, each read in every form a source hands its parser (text
// crash report, JSON crash report, hang report): nothing crashes, a crash report is only answered
// with its executable's path, a hang report is answered whenever the text is non-empty UTF-8,
// and a hang's application is the last component of its path.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "MacOSNative/macOS/AppEvents/AppHangReportParser.h"
#include "MacOSNative/macOS/AppEvents/CrashReportParser.h"
#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/Logger.h"

namespace {

void DropLogLine(std::uint32_t, const char*, const char*) {}

void Fail(const char* what) {
    std::fprintf(stderr, "report parsers: %s\n", what);
    std::abort();
}

std::filesystem::path WriteAs(std::string_view bytes, const char* ending) {
    const auto file =
        std::filesystem::temp_directory_path() / ("report-parsers-fuzz-" + std::to_string(getpid()) + "." + ending);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace macosnative;
    Logger::shared().registerLogsWithCollector(&DropLogLine);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool readable = isUtf8(bytes);

    static CrashReportParser crashParser;
    for (const char* ending : {"crash", "ips"}) {
        const auto file = WriteAs(bytes, ending);
        const auto info = crashParser.parseCrashReport(file.string());
        std::filesystem::remove(file);
        if (info && (info->appPath.empty() || !readable)) {
            Fail("a crash report answered without a readable executable path");
        }
        if (info && (info->appTimeStamp != 0 || info->moduleTimeStamp != 0)) {
            Fail("a signing time without a secure timestamp");
        }
    }

    static AppHangReportParser hangParser;
    const auto file = WriteAs(bytes, "hang");
    const auto hang = hangParser.parseAppHangReport(file.string());
    std::filesystem::remove(file);
    if (hang.has_value() != (readable && size > 0)) {
        Fail("a hang report answered for what is not non-empty UTF-8, or refused otherwise");
    }
    if (hang && !hang->appPath.empty() && hang->appPath != "/" && hang->application.find('/') != std::string::npos) {
        Fail("a hang's application is not a path component");
    }
    return 0;
}
