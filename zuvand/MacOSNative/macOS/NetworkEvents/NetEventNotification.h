#pragma once
// One pending notification of one adapter in the tracker: what must be looked at (a set of
// NetNotifTypeFlag bits) and when it may be processed. A notification about a device, its link
// or its configuration waits connectDelay; one about statistics alone waits statsDelay. Merging
// a kind it did not hold yet (added, removed, link, property) restarts the wait.
//
//   NetEventNotification notification("en0", 32, clock->uptime());   // due 5 s later by default
//   notification.addFlags(8, clock->uptime());                         // now due connectDelay later
//
// The two delays are process-wide settings (30 s and 5 s until set): a tracker sets them when it
// is made. A notification is a plain value of the tracker's queue.
#include <chrono>
#include <optional>
#include <string>

namespace macosnative {

class NetEventNotification {
public:
    // Uptime (monotonic), as the timers that wait for the notifications count it.
    using Time = std::chrono::steady_clock::time_point;

    NetEventNotification(std::string bsdName, int flags, Time now);

    static void setDelays(double connectDelay, double statsDelay);
    static double connectDelay();
    static double statsDelay();
    // Seconds a notification with these flags waits.
    static double waitingPeriod(int flags);

    void addFlags(int flags, Time now);

    const std::string& bsdName() const { return bsdName_; }
    int flags() const { return flags_; }
    Time delayStart() const { return delayStart_; }
    std::optional<Time> due() const { return due_; }

private:
    void setDue();

    std::string bsdName_;
    int flags_;
    Time delayStart_;
    std::optional<Time> due_;
};

}  // namespace macosnative
