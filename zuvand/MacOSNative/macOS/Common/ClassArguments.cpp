#include "MacOSNative/macOS/Common/ClassArguments.h"

#include <algorithm>

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {

std::optional<double> ClassArguments::seconds(const std::string& name, std::string* error) const {
    const double* value = number(name);
    if (value == nullptr || std::isnan(*value)) {
        const std::string reason = value == nullptr ? "no number \"" + name + "\"" : "\"" + name + "\" is not a number";
        if (value != nullptr) {
            Logger::shared().logWith(Logger::error, "Error: " + reason + "; no object is made.");
        }
        if (error) {
            *error = reason;
        }
        return std::nullopt;
    }
    return *value;
}

void ClassArguments::refuseCallback(const std::string& role, const char* why, std::string* wrongKind) {
    const std::string reason = "the callback \"" + role + "\"" + why;
    Logger::shared().logWith(Logger::error, "Error: " + reason + "; no object is made.");
    if (wrongKind) {
        *wrongKind = reason;
    }
}

std::optional<std::int64_t> ClassArguments::intervalSeconds(const std::string& name, std::string* error,
                                                            std::int64_t most) const {
    const auto given = seconds(name, error);
    if (!given) {
        return std::nullopt;
    }
    const std::int64_t shortest = TimerSchedule::kShortestPeriod.count();
    most = std::clamp(most, shortest, TimerSchedule::kLongestPeriod.count());
    // Compared as doubles first: a value past the 64-bit range has no whole number to cut to.
    if (*given >= static_cast<double>(most)) {
        return most;
    }
    if (*given < static_cast<double>(shortest)) {
        return shortest;
    }
    return static_cast<std::int64_t>(*given);
}

}  // namespace macosnative
