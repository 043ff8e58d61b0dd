/*
 * Works as a loop between two timers and a list of pending reports. The gather timer, the watcher
 * and the enumeration all end in raiseNotif, which merges or appends a report and arms the notify
 * timer for the earliest due time. When that timer fires, the due reports are moved out and
 * processed, and the timer is armed again for the rest. Processing creates, updates or removes
 * adapters and may raise further reports, which wait for a later pass. The state has no lock and
 * relies on the serial queue.
 */
#include "MacOSNative/macOS/NetworkEvents/NetTracker.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "MacOSNative/macOS/Common/ListeningTimer.h"
#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

using Seconds = std::chrono::duration<double>;

constexpr int kAdded = static_cast<int>(NetNotifTypeFlag::DeviceAdded);
constexpr int kRemoved = static_cast<int>(NetNotifTypeFlag::DeviceRemoved);
// Among the flag values built below, 20 (16+4) and 8 meet this mask, while 48 and 32 do not.
constexpr int kLinkOrProperty = 0x0C;
// Decides whether a whole update also reads statistics: 20 & 0x24 is 4 and 48 & 0x24 is 32, so
// both do; 8 & 0x24 is 0, so it does not.
constexpr int kLinkOrStats = 0x24;

// The shortest decimal text that reads back as the same double.
std::string shortest(double value) {
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

void logDebug(const std::string& message) {
    Logger::shared().logWith(Logger::debug, message);
}

}  // namespace

NetTracker::NetTracker(std::shared_ptr<IEventForwarder> forwarder, std::shared_ptr<INetAdapterUtils> utils,
                       double refreshPeriod, double statsPeriod, double connectDelay, double statsDelay,
                       std::shared_ptr<platform::clock::Clock> clock)
    : forwarder_(std::move(forwarder)),
      adapterUtils_(std::move(utils)),
      clock_(std::move(clock)),
      execQueue_(platform::dispatch::makeSerialQueue("NetTrackerQueue")),
      refreshPeriod_(TimerSchedule::periodOf(refreshPeriod)),
      statsPeriod_(TimerSchedule::periodOf(statsPeriod)) {
    NetEventNotification::setDelays(connectDelay, statsDelay);
}

NetTracker::~NetTracker() {
    // Both timers are null if start() was never called.
    if (gatherTimer_) {
        gatherTimer_->cancel();
    }
    if (notifyTimer_) {
        notifyTimer_->cancel();
    }
}

void NetTracker::start() {
    const std::weak_ptr<NetTracker> weak = weak_from_this();
    // Taken before the enumeration is queued, so the first tick is counted from start() and not
    // from the end of a slow enumeration.
    const Time gatherDue = clock_->uptime() + statsPeriod_;
    gatherTimer_ = clock_->makeTimer(execQueue_, [weak] {
        if (auto self = weak.lock()) {
            self->gatherHandler();
        }
    });
    refreshDue_ = clock_->uptime() + refreshPeriod_;
    notifyTimer_ = clock_->makeTimer(execQueue_, [weak] {
        if (auto self = weak.lock()) {
            self->notifReportsQueueHandler();
        }
    });
    // Queued after both timers exist, because the block uses them from the queue, and before
    // listening starts, so that on the serial queue the first enumeration runs ahead of the
    // watcher's events.
    execQueue_->async([weak, gatherDue] {
        if (auto self = weak.lock()) {
            self->refreshNetworks();
            if (self->gatherTimer_) {
                self->gatherTimer_->schedule(gatherDue - self->clock_->uptime(), platform::clock::kOnce);
            }
        }
    });
    adapterUtils_->startListeningNetworkEvent(
        [self = shared_from_this()](const std::string& bsdName, NetNotifTypeFlag flag) {
            self->networkEventHandler(bsdName, flag);
        });
}

void NetTracker::stop() {
    // Listening ends first, which cuts off the source of new events before the state is cleared.
    adapterUtils_->stopListeningNetworkEvent();
    forwarder_->stop();
    if (gatherTimer_) {
        gatherTimer_->cancel();
    }
    if (notifyTimer_) {
        notifyTimer_->cancel();
    }
    // An empty refreshDue_ also marks the tracker as stopped: a gather tick that still runs
    // returns at once and does not arm its timer again.
    refreshDue_.reset();
    notifTaskDue_.reset();
    notifReports_.clear();
}

// Picks the flag bits for a watcher event and leaves the rest to the queue, since the report list
// must not be touched from the watcher's thread. Cases other than these four are dropped.
void NetTracker::networkEventHandler(const std::string& bsdName, NetNotifTypeFlag flag) {
    int flags = 0;
    switch (flag) {
        case NetNotifTypeFlag::DeviceAdded:
            flags = 17;
            break;
        case NetNotifTypeFlag::DeviceRemoved:
            flags = 2;
            break;
        case NetNotifTypeFlag::ConnectionChange:
            flags = 20;
            break;
        case NetNotifTypeFlag::PropertyChange:
            flags = 8;
            break;
        default:
            return;
    }
    execQueue_->async([weak = weak_from_this(), bsdName, flags] {
        if (auto self = weak.lock()) {
            self->raiseNotif(bsdName, flags);
        }
    });
}

void NetTracker::armNotifyTimer(double seconds) {
    if (notifyTimer_) {
        notifyTimer_->schedule(std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(seconds)),
                               platform::clock::kOnce);
    }
}

// Adds flags to the adapter's latest report or appends a new one, then makes sure the notify timer
// fires in time for it. An addition and a removal are never merged with one another, so an adapter
// that goes and comes back is handled as two steps in the order they happened.
void NetTracker::raiseNotif(const std::string& name, int flags) {
    logDebug("Raise notification report for " + name + " with flags " + std::to_string(flags));
    const Time now = clock_->uptime();
    auto found = notifReports_.end();
    // Searched from the back: with a removal and a later addition both pending, new flags belong
    // to the addition.
    for (auto it = notifReports_.rbegin(); it != notifReports_.rend(); ++it) {
        if (it->bsdName() == name) {
            // base() of a reverse iterator points one past its element, hence the step back.
            found = std::prev(it.base());
            break;
        }
    }
    std::size_t position;
    if (found == notifReports_.end() ||
        ((flags & (kAdded | kRemoved)) != 0 && (found->flags() & (kAdded | kRemoved)) != 0)) {
        notifReports_.emplace_back(name, flags, now);
        position = notifReports_.size() - 1;
    } else {
        found->addFlags(flags, now);
        position = static_cast<std::size_t>(found - notifReports_.begin());
    }
    const NetEventNotification& notification = notifReports_[position];
    const Time due = *notification.due();
    // The extra 0.02 s lets the timer fire just after the due time, so the report is found due. A
    // report due in 5 s arms it for 5.02 s.
    const double remaining = (due > now ? Seconds(due - now).count() : 0.0) + notifDelay_;
    if (!notifTaskDue_) {
        logDebug("Schedule notification processing, remaining " + shortest(remaining));
        armNotifyTimer(remaining);
        // Holds the report's due time without the extra delay, so that it compares directly with
        // the due times of later reports.
        notifTaskDue_ = due;
    } else if (due < *notifTaskDue_) {
        // The timer moves only to an earlier time; a later report is picked up when the timer is
        // armed again after the next pass.
        logDebug("Reschedule notification processing, remaining " + shortest(remaining));
        armNotifyTimer(remaining);
        notifTaskDue_ = due;
    }
    logDebug("Notifications: reports: " + std::to_string(notifReports_.size()) +
             ", due: " + shortest(wallSeconds(due)));
}

double NetTracker::wallSeconds(Time due) const {
    // Applies the distance from uptime to the wall clock: with uptime 50, a due time of 55 and a
    // wall clock at 1000, the result is 1005.
    return Seconds(clock_->now().time_since_epoch()).count() + Seconds(due - clock_->uptime()).count();
}

void NetTracker::notifReportsQueueHandler() {
    const Time now = clock_->uptime();
    std::vector<NetEventNotification> pending;
    std::vector<NetEventNotification> taken;
    for (auto& notification : notifReports_) {
        if (notification.due() && *notification.due() > now) {
            pending.push_back(std::move(notification));
        } else {
            taken.push_back(std::move(notification));
        }
    }
    // The list is replaced before processing, because processing can call raiseNotif, which
    // searches and extends notifReports_. Such reports join the pending ones and are covered by
    // the rescheduling below.
    notifReports_ = std::move(pending);
    processNotifs(taken);
    reschedNotifReportsQueueHandler();
}

// Arms the timer for the report with the shortest wait: with reports due in 3 s and 1 s it fires
// after 1.02 s. With no report left, notifTaskDue_ is cleared, which tells raiseNotif that the
// next report must arm the timer itself.
void NetTracker::reschedNotifReportsQueueHandler() {
    if (notifReports_.empty()) {
        logDebug("Stop the notif task since there is no report.");
        notifTaskDue_.reset();
        return;
    }
    const Time now = clock_->uptime();
    // Infinity makes the first report always win, so remaining is finite by the time the timer is
    // armed.
    double remaining = std::numeric_limits<double>::infinity();
    for (const auto& notification : notifReports_) {
        const auto due = notification.due();
        const double wait = due && *due > now ? Seconds(*due - now).count() : 0.0;
        if (wait < remaining) {
            remaining = wait;
            notifTaskDue_ = due;
        }
    }
    remaining += notifDelay_;
    armNotifyTimer(remaining);
    logDebug("Schedule notification processing, remaining " + shortest(remaining));
}

// One tick raises either a refresh for every tracked adapter or a statistics report for the
// connected ones, never both. A refresh waits for the first tick at or after its due time, and the
// next is counted from that tick.
void NetTracker::gatherHandler() {
    if (!refreshDue_) {
        return;
    }
    const Time now = clock_->uptime();
    std::vector<std::string> targets;
    int flags;
    if (now >= *refreshDue_) {
        refreshDue_ = now + refreshPeriod_;
        flags = 48;
        for (const auto& [name, adapter] : savedAdapterDict_) {
            targets.push_back(name);
        }
        logDebug("Schedule refresh");
    } else {
        flags = 32;
        for (const auto& [name, adapter] : savedAdapterDict_) {
            if (adapter->connected) {
                targets.push_back(name);
            }
        }
    }
    if (gatherTimer_) {
        // The timer fires once per schedule, so each tick has to arm the next one.
        gatherTimer_->schedule(statsPeriod_, platform::clock::kOnce);
    }
    for (const auto& name : targets) {
        raiseNotif(name, flags);
    }
}

// Compares the enumeration with the tracked adapters and raises a report for each difference. It
// does not change savedAdapterDict_ itself; that happens when the reports are processed.
void NetTracker::refreshNetworks() {
    const std::vector<std::string> names = adapterUtils_->retrieveAdapters();
    std::vector<std::string> added;
    std::vector<std::string> removed;
    for (const auto& name : names) {
        if (savedAdapterDict_.count(name) == 0) {
            added.push_back(name);
        }
    }
    for (const auto& [name, adapter] : savedAdapterDict_) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            removed.push_back(name);
        }
    }
    for (const auto& name : added) {
        raiseNotif(name, kAdded);
    }
    for (const auto& name : removed) {
        raiseNotif(name, kRemoved);
    }
}

// Enumerates at most once per batch, however many reports ask for a refresh, then handles the
// reports in order. A report for an untracked name is ignored unless it carries DeviceAdded, so a
// late removal of an adapter already dropped has no effect.
void NetTracker::processNotifs(const std::vector<NetEventNotification>& notifications) {
    if (notifications.empty()) {
        return;
    }
    const bool refresh = std::any_of(notifications.begin(), notifications.end(),
                                     [](const auto& n) { return has(n.flags(), NetNotifTypeFlag::Refresh); });
    if (refresh) {
        refreshNetworks();
    }
    for (const auto& notification : notifications) {
        const std::string& name = notification.bsdName();
        const auto tracked = savedAdapterDict_.find(name);
        if (tracked != savedAdapterDict_.end()) {
            // A copy of the pointer, not a reference into the map: handleRemoveAdapter erases the
            // entry while the adapter is still in use.
            const auto adapter = tracked->second;
            if (auto kept = updateExistingAdapter(adapter, notification)) {
                savedAdapterDict_[name] = kept;
            }
            continue;
        }
        if (!has(notification.flags(), NetNotifTypeFlag::DeviceAdded)) {
            continue;
        }
        auto adapter = std::make_shared<NetAdapter>(name, clock_);
        if (has(adapterUtils_->updateAdapterInfo(*adapter).device, AdapterUpdateFlag::Unavailable)) {
            // The adapter is left untracked and nothing is sent for it, so the next enumeration
            // that lists it raises the addition again.
            continue;
        }
        if (adapter->adapterType == NetAdapterType::Wireless) {
            adapterUtils_->updateWifiInfo(*adapter);
        }
        adapterUtils_->updateConnectionInfo(*adapter);
        if (adapter->connected) {
            adapterUtils_->updateStatsInfo(*adapter);
        }
        // The adapter's own record goes out before its connected record.
        forwarder_->createNetAdapterEventFor(*adapter);
        if (adapter->connected) {
            forwarder_->createNetConnectedEventFor(*adapter);
        }
        savedAdapterDict_[name] = adapter;
    }
}

// Refreshes a tracked adapter as far as the flags ask and sends records for what changed. Returns
// the adapter to keep, or null once it has been removed. Addition is tested first and removal
// second, and either one ends the call whatever other flags were merged in.
std::shared_ptr<NetAdapter> NetTracker::updateExistingAdapter(const std::shared_ptr<NetAdapter>& adapter,
                                                              const NetEventNotification& notification) {
    const int flags = notification.flags();
    unsigned conn = 0;
    unsigned prop = 0;
    unsigned stats = 0;
    const auto collect = [&](const NetAdapterUpdateResults& results) {
        conn |= results.connection;
        prop |= results.properties;
        stats |= results.statistics;
    };
    if (has(flags, NetNotifTypeFlag::DeviceAdded)) {
        // Already tracked, for instance when two enumerations reported it before the first report
        // was processed.
        return adapter;
    }
    if (has(flags, NetNotifTypeFlag::DeviceRemoved)) {
        handleRemoveAdapter(adapter);
        return nullptr;
    }
    bool wholeUpdate = false;
    if (has(flags, NetNotifTypeFlag::Refresh)) {
        const auto address = adapterUtils_->getPhysAddr(adapter->bsdName());
        if (!address) {
            handleRemoveAdapter(adapter);
            return nullptr;
        }
        if (*address != adapter->physAddr) {
            handleRemoveAdapter(adapter);
            // A different hardware address under the same name is treated as another device: the
            // old one is removed, and the addition raised here builds a fresh adapter in a later
            // pass.
            raiseNotif(adapter->bsdName(), kAdded);
            return nullptr;
        }
        const unsigned device = adapterUtils_->updateAdapterInfo(*adapter).device;
        if (has(device, AdapterUpdateFlag::Unavailable)) {
            handleRemoveAdapter(adapter);
            return nullptr;
        }
        if (has(device, AdapterUpdateFlag::Changed)) {
            forwarder_->createNetAdapterEventFor(*adapter);
        }
        wholeUpdate = true;
    } else if ((flags & kLinkOrProperty) != 0) {
        wholeUpdate = true;
    } else if (!has(flags, NetNotifTypeFlag::StatsGather)) {
        return adapter;
    }
    bool gatherStats = !wholeUpdate;
    if (wholeUpdate) {
        if (adapter->adapterType == NetAdapterType::Wireless) {
            collect(adapterUtils_->updateWifiInfo(*adapter));
        }
        // Runs before the statistics, because the test for reading them uses the connected state.
        collect(adapterUtils_->updateConnectionInfo(*adapter));
        gatherStats = (flags & kLinkOrStats) != 0;
    }
    if (gatherStats && adapter->connected) {
        collect(adapterUtils_->updateStatsInfo(*adapter));
    }
    // A connection change takes precedence: if properties changed as well, just the connected or
    // disconnected record is sent. Property changes of a disconnected adapter send nothing.
    if (has(conn, AdapterUpdateFlag::Changed)) {
        if (adapter->connected) {
            forwarder_->createNetConnectedEventFor(*adapter);
        } else {
            forwarder_->createNetDisconnectedEventFor(*adapter);
        }
    } else if (has(prop, AdapterUpdateFlag::Changed) && adapter->connected) {
        forwarder_->createNetReconfigEventFor(*adapter);
    }
    // Statistics read without StatsGather update the adapter but send no statistics record.
    if (has(flags, NetNotifTypeFlag::StatsGather) && has(stats, AdapterUpdateFlag::Changed)) {
        forwarder_->createNetStatsEventFor(*adapter);
    }
    return adapter;
}

// Sends the disconnected record first if the adapter was connected, so the receiver sees its
// connection end. The caller's pointer must not refer to the map entry, since the adapter is still
// read after the erase.
void NetTracker::handleRemoveAdapter(const std::shared_ptr<NetAdapter>& adapter) {
    if (adapter->connected) {
        forwarder_->createNetDisconnectedEventFor(*adapter);
    }
    savedAdapterDict_.erase(adapter->bsdName());
    logDebug("Stop tracking the adapter " + adapter->bsdName());
}

}  // namespace macosnative
