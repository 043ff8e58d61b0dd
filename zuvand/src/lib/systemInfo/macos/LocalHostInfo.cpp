/*
 * Asks the C library and the system clock for single facts and hands each back as text, empty
 * where the library has no answer.
 */
#include "src/lib/systemInfo/macos/LocalHostInfo.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <ctime>

namespace telemetry::macos {

std::string GetComputerName() {
    // The array starts zeroed and its last byte is kept from gethostname, which need not terminate
    // a name it cuts short.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string GetTimezone() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr)
        return {};
    char zone[64] = {};
    const std::size_t length = std::strftime(zone, sizeof zone, "%Z", &local);
    return std::string(zone, length);
}

std::string GetCurrentTimestamp() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(now).count();
    return std::to_string(static_cast<std::uint64_t>(seconds * 1000));
}

}  // namespace telemetry::macos
