// The machine's load ticks as the four sums of one sample.
#include "MacOSNative/macOS/DevicePerfEvents/CPUPerfInfoProvider.h"

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {

CPUPerfInfoProvider::CPUPerfInfoProvider(platform::hoststats::ProcessorLoad load) : load_(std::move(load)) {}

std::optional<CPUPerfInfo> CPUPerfInfoProvider::tryGetCPU() {
    const auto ticks = load_.read();
    // Failed reads are logged and give an absent sample, so zeros are not mistaken for a
    // measurement.
    if (!ticks) {
        Logger::shared().logWith(Logger::error, "Error: Could not fetch CPU perf info.");
        return std::nullopt;
    }
    CPUPerfInfo sample;
    sample.userTime = ticks->user;
    sample.niceTime = ticks->nice;
    sample.systemTime = ticks->system;
    sample.idleTime = ticks->idle;
    // The total is built from the sample's own fields, so it agrees with them: 10 user, 0 nice, 5
    // system and 85 idle ticks give 100.
    sample.totalTime = static_cast<double>(sample.userTime + sample.niceTime + sample.systemTime + sample.idleTime);
    return sample;
}

}  // namespace macosnative
