#pragma once
// The engine of the network adapter source: keeps the tracked adapters by BSD name, collects
// notifications about them (change watcher, its own statistics and refresh clock, adapter
// enumeration), merges the notifications of one adapter, waits until one is due, then refreshes
// the adapter and tells the forwarder which records to send.
//
//   auto tracker = std::make_shared<NetTracker>(forwarder, utils, 3600, 60, 30, 5, clock);
//   tracker->start();                                           // host's thread
//   syncOn(*tracker->queue(), [&] { tracker->stop(); });         // stop runs on the queue
//
// All of its work runs on one serial queue ("NetTrackerQueue"): the timers' handlers, the
// enumeration, every update and every forwarder call (so the host's callbacks). start() runs on
// the host's thread before any of that work; stop() must run on the queue. Timers come from the
// clock (a ManualClock in tests), and so do the due times, on its uptime (monotonic) clock: the
// timers count uptime, and a step of the wall clock (an NTP step, a restored machine) must not
// hold every record back by the step. Queued work and timer handlers hold the tracker weakly; the
// watcher's handler holds it until the watcher is stopped. Made with std::make_shared.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "MacOSNative/macOS/NetworkEvents/IEventForwarder.h"
#include "MacOSNative/macOS/NetworkEvents/INetAdapterUtils.h"
#include "MacOSNative/macOS/NetworkEvents/NetEventNotification.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/Queue.h"

namespace macosnative {

class NetTracker final : public std::enable_shared_from_this<NetTracker> {
public:
    // On the uptime clock: a step of the wall clock moves no due time.
    using Time = NetEventNotification::Time;

    // Durations in seconds; also sets the process-wide notification delays (0 up to the longest
    // period). The two periods follow the module's rule (TimerSchedule::periodOf): a statistics
    // period of 0 would re-arm the gather timer without end, a huge one overflow into a tick at
    // once.
    NetTracker(std::shared_ptr<IEventForwarder> forwarder, std::shared_ptr<INetAdapterUtils> utils,
               double refreshPeriod, double statsPeriod, double connectDelay, double statsDelay,
               std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock());
    ~NetTracker();
    NetTracker(const NetTracker&) = delete;
    NetTracker& operator=(const NetTracker&) = delete;

    void start();
    void stop();

    const std::shared_ptr<platform::dispatch::Queue>& queue() const { return execQueue_; }

    // On the watcher's thread: turns the watcher's case into a notification for the queue.
    void networkEventHandler(const std::string& bsdName, NetNotifTypeFlag flag);

    // The state below is for the queue's work (and tests running on the queue).
    void raiseNotif(const std::string& name, int flags);
    const std::vector<NetEventNotification>& notifReports() const { return notifReports_; }
    const std::map<std::string, std::shared_ptr<NetAdapter>>& savedAdapterDict() const { return savedAdapterDict_; }
    std::optional<Time> notifTaskDue() const { return notifTaskDue_; }

private:
    void gatherHandler();
    void notifReportsQueueHandler();
    void reschedNotifReportsQueueHandler();
    void refreshNetworks();
    void processNotifs(const std::vector<NetEventNotification>& notifications);
    std::shared_ptr<NetAdapter> updateExistingAdapter(const std::shared_ptr<NetAdapter>& adapter,
                                                      const NetEventNotification& notification);
    void handleRemoveAdapter(const std::shared_ptr<NetAdapter>& adapter);
    void armNotifyTimer(double seconds);
    // A due time as seconds since 1970, for the log.
    double wallSeconds(Time due) const;

    const std::shared_ptr<IEventForwarder> forwarder_;
    const std::shared_ptr<INetAdapterUtils> adapterUtils_;
    const std::shared_ptr<platform::clock::Clock> clock_;
    const std::shared_ptr<platform::dispatch::Queue> execQueue_;
    const std::chrono::nanoseconds refreshPeriod_;
    const std::chrono::nanoseconds statsPeriod_;
    const double notifDelay_ = 0.02;
    std::vector<NetEventNotification> notifReports_;
    std::unique_ptr<platform::clock::Timer> gatherTimer_;
    std::unique_ptr<platform::clock::Timer> notifyTimer_;
    std::map<std::string, std::shared_ptr<NetAdapter>> savedAdapterDict_;
    std::optional<Time> refreshDue_;
    std::optional<Time> notifTaskDue_;
};

}  // namespace macosnative
