#include "MacOSNative/macOS/NetworkEvents/NetEventNotification.h"

#include <atomic>

#include "MacOSNative/macOS/Common/ListeningTimer.h"

namespace macosnative {
namespace {

constexpr int kConnectKinds = 0x1F;  // added, removed, link, property, refresh
constexpr int kRestartingKinds = 0x0F;

std::atomic<double> gConnectDelay{30.0};
std::atomic<double> gStatsDelay{5.0};

// A wait the clock can still add to the time: none below 0 (NaN is none), at most the longest
// period of the module.
double bounded(double delay) {
    const double longest = static_cast<double>(TimerSchedule::kLongestPeriod.count());
    return delay > 0 ? (delay < longest ? delay : longest) : 0.0;
}

}  // namespace

NetEventNotification::NetEventNotification(std::string bsdName, int flags, Time now)
    : bsdName_(std::move(bsdName)), flags_(flags), delayStart_(now) {
    setDue();
}

void NetEventNotification::setDelays(double connectDelay, double statsDelay) {
    gConnectDelay = bounded(connectDelay);
    gStatsDelay = bounded(statsDelay);
}

double NetEventNotification::connectDelay() {
    return gConnectDelay;
}

double NetEventNotification::statsDelay() {
    return gStatsDelay;
}

double NetEventNotification::waitingPeriod(int flags) {
    return (flags & kConnectKinds) != 0 ? connectDelay() : statsDelay();
}

void NetEventNotification::addFlags(int flags, Time now) {
    if ((flags & kRestartingKinds & ~flags_) != 0) {
        delayStart_ = now;
    }
    flags_ |= flags;
    setDue();
}

void NetEventNotification::setDue() {
    due_ =
        delayStart_ + std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(waitingPeriod(flags_)));
}

}  // namespace macosnative
