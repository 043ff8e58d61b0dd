// The readers of dscl and launchctl output from any bytes, decoded as the commands decode them:
// the text is UTF-8, an account listing gives at most one id a line, a job listing is absent
// exactly when there is no line, gives at most one job a line after the header, carries the
// uid it was given (none for the system listing) and never a label holding a tab, and a job's
// program comes only from a line whose key is "Program".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceContentParser.h"
#include "MacOSNative/macOS/ServiceEvents/ToolText.h"
#include "testing/fuzz/FuzzCheck.h"

namespace {

void DropLogLine(std::uint32_t, const char*, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace macosnative;
    Logger::shared().registerLogsWithCollector(&DropLogLine);
    const std::string text = decodeUtf8Replacing(std::string_view(reinterpret_cast<const char*>(data), size));
    ZV_FUZZ_CHECK(isUtf8(text), "decoded tool output is not UTF-8");
    const auto lines = toolLines(text);
    for (const auto& line : lines) {
        ZV_FUZZ_CHECK(!line.empty(), "an empty line was kept");
        ZV_FUZZ_CHECK(line.find_first_of("\n\r") == std::string::npos, "a line holds a line break");
    }

    const ServiceContentParser parser;
    ZV_FUZZ_CHECK(parser.parseUids(text).size() <= lines.size(), "more user ids than lines");

    const auto users = parser.parseServiceList(text, 501u);
    const auto system = parser.parseServiceList(text, std::nullopt);
    ZV_FUZZ_CHECK(users.has_value() == !lines.empty(), "a job listing absent though it has lines, or the reverse");
    ZV_FUZZ_CHECK(system.has_value() == users.has_value(), "the two domains read the same text differently");
    if (users) {
        ZV_FUZZ_CHECK(users->size() < lines.size(), "more jobs than lines after the header");
        ZV_FUZZ_CHECK(users->size() == system->size(), "the two domains read the same text differently");
        for (std::size_t i = 0; i < users->size(); ++i) {
            const auto& job = (*users)[i];
            ZV_FUZZ_CHECK(job.uid == 501u, "a user's job without the user's id");
            ZV_FUZZ_CHECK(!(*system)[i].uid.has_value(), "a system job with a user id");
            ZV_FUZZ_CHECK(job.service == (*system)[i].service && job.pid == (*system)[i].pid,
                          "the two domains read the same line differently");
            ZV_FUZZ_CHECK(job.service.find('\t') == std::string::npos, "a label holds a tab");
            ZV_FUZZ_CHECK(job.service == trimmed(job.service), "a label is not trimmed");
        }
    }

    if (parser.parseServiceProgram(text)) {
        bool keyed = false;
        for (const auto& line : lines) {
            keyed = keyed || trimmed(line).starts_with("\"Program\"");
        }
        ZV_FUZZ_CHECK(keyed, "a program without a \"Program\" line");
    }
    return 0;
}
