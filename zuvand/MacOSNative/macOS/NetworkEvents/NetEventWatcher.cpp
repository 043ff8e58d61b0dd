/*
 * Watches the system's dynamic store for network changes and turns each changed key into a
 * notification naming an interface. startWatch queues setupWatchSource, which holds the serial
 * queue with a run loop until stopWatch ends it. Changed keys go through processNetworkChange to
 * three handlers, which classify them by pattern and call the stored handler through notify. The
 * mutex guards the handler, the stop flag and the source and loop that both sides share.
 */
#include "MacOSNative/macOS/NetworkEvents/NetEventWatcher.h"

#include "MacOSNative/macOS/Common/Logger.h"
#include "platform/netconfig/DynamicStore.h"

namespace macosnative {
namespace {

// Positions in patterns_ and bit numbers in the masks of patternsMatching; they must follow the
// order in which the constructor compiles the patterns.
constexpr std::size_t kV4 = 0, kV6 = 1, kLink = 2, kSetupV4 = 3, kSetupV6 = 4;
// One run of the loop lasts at most this long before running_ is looked at again.
constexpr std::chrono::seconds kSlice{30};
constexpr std::chrono::seconds kStopWait{5};
constexpr std::size_t kClassifiedKeys = 1024;

// The second-to-last piece of a key of at least three pieces.
std::optional<std::string> nameFrom(const std::string& key) {
    // "State:/Network/Interface/en0/Link" splits into five pieces and gives "en0". Empty pieces
    // are dropped, so doubled or trailing slashes do not shift the position.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= key.size()) {
        const auto slash = key.find('/', start);
        const std::string piece = key.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    if (pieces.size() < 3) {
        return std::nullopt;
    }
    return pieces[pieces.size() - 2];
}

}  // namespace

NetEventWatcher::NetEventWatcher(std::string root, platform::netconfig::NetworkPreferences preferences)
    : root_(std::move(root)),
      preferences_(std::move(preferences)),
      execQueue_(platform::dispatch::makeSerialQueue("NetTrackerQueue")) {
    for (const auto* pattern :
         {&stateIntV4Pattern, &stateIntV6Pattern, &stateIntLinkPattern, &setupSvcV4Pattern, &setupSvcV6Pattern}) {
        // The result is dereferenced unchecked, so each pattern has to be a valid expression.
        patterns_.push_back(*platform::regex::Regex::compile(*pattern));
    }
}

void NetEventWatcher::startWatch(Handler handler) {
    {
        std::lock_guard lock(mutex_);
        networkEventHandler_ = std::move(handler);
    }
    // Entered before the work is queued, so a stopWatch that follows at once waits for it. The
    // block holds the group itself and can leave it even when the watcher is already gone.
    group_->enter();
    execQueue_->async([weak = weak_from_this(), group = group_] {
        if (auto self = weak.lock()) {
            self->setupWatchSource();
        }
        group->leave();
    });
}

// Blocks its thread for as long as the watch lasts. The queued block holds a strong reference
// meanwhile, so dropping the last outside reference does not end the watch; stopWatch does.
void NetEventWatcher::setupWatchSource() {
    auto store = platform::netconfig::DynamicStore::create("network changed", root_);
    if (!store->setNotificationKeys(
            {}, {stateIntV4Pattern, stateIntV6Pattern, stateIntLinkPattern, setupSvcV4Pattern, setupSvcV6Pattern})) {
        return;
    }
    // The watcher stores this source, so a strong reference in the callback would form a cycle.
    auto source = store->makeRunLoopSource([weak = weak_from_this()](const std::vector<std::string>& keys) {
        if (auto self = weak.lock()) {
            self->processNetworkChange(keys);
        }
    });
    auto loop = platform::netconfig::StoreRunLoop::current();
    {
        // The stop flag is tested under the same lock that publishes the source and loop: either
        // this sees the stop, or stopWatch sees what it has to end.
        std::lock_guard lock(mutex_);
        // A stop that came before the watch began leaves at once.
        if (stopped_ || !source) {
            return;
        }
        runloopSource_ = source;
        runloop_ = loop;
        running_ = true;
    }
    loop->addSource(source);
    bool failed = false;
    while (running_) {
        if (!loop->runUntil(std::chrono::steady_clock::now() + kSlice)) {
            // A run that ends while running_ is still set was not asked to stop and counts as a
            // failure.
            failed = running_;
            break;
        }
    }
    if (failed) {
        Logger::shared().logWith(Logger::error, "Failed to start the runloop to monitor network change.");
    }
    loop->removeSource(source);
    std::lock_guard lock(mutex_);
    runloopSource_.reset();
}

void NetEventWatcher::stopWatch() {
    // Copied under the lock and used outside it: the watch thread needs the same mutex to finish,
    // so holding it during the wait below would block both until the timeout.
    std::shared_ptr<platform::netconfig::RunLoopSource> source;
    std::shared_ptr<platform::netconfig::StoreRunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        source = runloopSource_;
        loop = runloop_;
    }
    // Cleared before the loop wakes, so the ending slice reads as a stop and not as a failure.
    running_ = false;
    // If the source is not in the loop yet, the cleared running_ already keeps the loop from
    // starting.
    if (source && loop && loop->containsSource(source)) {
        source->invalidate();
        loop->removeSource(source);
        loop->stop();
    }
    if (!group_->waitFor(kStopWait)) {
        Logger::shared().logWith(Logger::debug, "Failed to stop the net event watcher.");
    }
    std::lock_guard lock(mutex_);
    networkEventHandler_ = nullptr;
}

// Gives a mask with bit i set when pattern i matches; a link key alone gives 4. The three handlers
// ask for the same key in turn, so the cached mask spares them repeated matching.
unsigned NetEventWatcher::patternsMatching(const std::string& key) {
    std::lock_guard lock(classifiedMutex_);
    if (const auto known = classified_.find(key); known != classified_.end()) {
        return known->second;
    }
    unsigned mask = 0;
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
        if (patterns_[i].firstMatch(key)) {
            mask |= 1u << i;
        }
    }
    // A full cache is emptied as a whole, which costs only new matching and bounds its memory.
    if (classified_.size() >= kClassifiedKeys) {
        classified_.clear();
    }
    classified_.emplace(key, mask);
    return mask;
}

void NetEventWatcher::processNetworkChange(const std::vector<std::string>& keyArray) {
    for (const auto& key : keyArray) {
        handleConnectionChange(key);
        handleInterfacePropChange(key);
        handleServicePropChange(key);
    }
}

// The handler is copied under the lock and called after its release, so it can call back into the
// watcher without deadlock.
void NetEventWatcher::notify(const std::string& name, NetNotifTypeFlag flag) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        handler = networkEventHandler_;
    }
    if (handler) {
        handler(name, flag);
    }
}

void NetEventWatcher::handleConnectionChange(const std::string& key) {
    if ((patternsMatching(key) & (1u << kLink)) == 0) {
        return;
    }
    if (const auto name = nameFrom(key)) {
        notify(*name, NetNotifTypeFlag::ConnectionChange);
    }
}

void NetEventWatcher::handleInterfacePropChange(const std::string& key) {
    if ((patternsMatching(key) & ((1u << kV4) | (1u << kV6))) == 0) {
        return;
    }
    if (const auto name = nameFrom(key)) {
        notify(*name, NetNotifTypeFlag::PropertyChange);
    }
}

// Setup keys carry a service identifier where state keys carry the interface name, so it is first
// looked up in the preferences; a service without an interface is dropped silently.
void NetEventWatcher::handleServicePropChange(const std::string& key) {
    if ((patternsMatching(key) & ((1u << kSetupV4) | (1u << kSetupV6))) == 0) {
        return;
    }
    const auto serviceId = nameFrom(key);
    const auto name = serviceId ? getInterfaceName(*serviceId) : std::nullopt;
    if (name) {
        notify(*name, NetNotifTypeFlag::PropertyChange);
    }
}

std::optional<std::string> NetEventWatcher::getInterfaceName(const std::string& serviceId) const {
    const auto service = preferences_.service(serviceId);
    if (!service || service->bsdName.empty()) {
        return std::nullopt;
    }
    return service->bsdName;
}

}  // namespace macosnative
