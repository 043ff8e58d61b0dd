// Panic reports from any bytes, in both endings a source hands the parser: nothing crashes, and a
// report is only answered with a panic reason and its own path.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/DeviceEvents/PanicReportParser.h"

namespace {

void DropLogLine(std::uint32_t, const char*, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace macosnative;
    Logger::shared().registerLogsWithCollector(&DropLogLine);
    static PanicReportParser parser;
    for (const char* ending : {"panic", "ips"}) {
        const auto file =
            std::filesystem::temp_directory_path() / ("panic-report-fuzz-" + std::to_string(getpid()) + "." + ending);
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        const auto info = parser.parsePanicReport(file.string());
        std::filesystem::remove(file);
        if (info && (info->panicReason.empty() || info->crashPath != file.string())) {
            std::fprintf(stderr, "panic report: answered without a reason or with another path\n");
            std::abort();
        }
    }
    return 0;
}
