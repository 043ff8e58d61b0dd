#include "src/lib/utils/testing/ServiceReplies.h"

#include <string_view>

namespace telemetry::testing {

std::optional<std::string> NextServiceReply(zv::testing::ChildProcess& service, std::chrono::milliseconds timeout) {
    constexpr std::string_view kPrefix = "reply ";
    auto line = service.WaitForLine(kPrefix, timeout);
    if (line)
        line->erase(0, kPrefix.size());
    return line;
}

}  // namespace telemetry::testing
