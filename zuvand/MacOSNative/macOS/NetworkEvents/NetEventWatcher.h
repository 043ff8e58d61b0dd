#pragma once
// Turns the dynamic store's change notifications into (BSD name, notification) pairs for the
// network adapter source: a changed link key is a ConnectionChange, a changed interface address
// key or service setup key a PropertyChange. The watch runs a store run loop, in 30-second
// slices, on a worker of a queue of its own.
//
//   auto watcher = std::make_shared<NetEventWatcher>("/sys/class/net", preferences);
//   watcher->startWatch([](const std::string& name, NetNotifTypeFlag flag) { ... });
//   watcher->stopWatch();                              // waits up to 5 s for the watch to end
//
// startWatch and stopWatch run on the caller's thread (the tracker's queue); the handler runs on
// the watcher's thread, never after stopWatch returned unless the stop timed out. A stopped
// watcher is not started again. Made with std::make_shared (the watch holds it weakly).
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "MacOSNative/macOS/NetworkEvents/INetEventWatcher.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "platform/netconfig/NetworkPreferences.h"
#include "platform/netconfig/StoreRunLoop.h"
#include "platform/regex/Regex.h"

namespace macosnative {

class NetEventWatcher final : public INetEventWatcher, public std::enable_shared_from_this<NetEventWatcher> {
public:
    // `root` is the kernel's interface folder the store reads.
    NetEventWatcher(std::string root, platform::netconfig::NetworkPreferences preferences);

    void startWatch(Handler handler) override;
    void stopWatch() override;

    // The store's change callback: every key goes to the three handlers, in order.
    void processNetworkChange(const std::vector<std::string>& keyArray);

    const std::string stateIntV4Pattern = "State:/Network/Interface/.*/IPv4";
    const std::string stateIntV6Pattern = "State:/Network/Interface/.*/IPv6";
    const std::string stateIntLinkPattern = "State:/Network/Interface/.*/Link";
    const std::string setupSvcV4Pattern = "Setup:/Network/Service/.*/IPv4";
    const std::string setupSvcV6Pattern = "Setup:/Network/Service/.*/IPv6";

private:
    void setupWatchSource();
    void handleConnectionChange(const std::string& key);
    void handleInterfacePropChange(const std::string& key);
    void handleServicePropChange(const std::string& key);
    std::optional<std::string> getInterfaceName(const std::string& serviceId) const;
    void notify(const std::string& name, NetNotifTypeFlag flag);
    // Bit i set: the key matches pattern i (in the order of the five pattern fields).
    unsigned patternsMatching(const std::string& key);

    const std::string root_;
    const platform::netconfig::NetworkPreferences preferences_;
    const std::shared_ptr<platform::dispatch::Queue> execQueue_;
    // Shared with the queued watch, which may outlive the watcher.
    const std::shared_ptr<platform::dispatch::Group> group_ = std::make_shared<platform::dispatch::Group>();
    std::atomic<bool> running_{false};
    std::vector<platform::regex::Regex> patterns_;  // in the order of the five pattern fields
    // Keys classified before: the same few keys change again and again.
    std::mutex classifiedMutex_;
    std::map<std::string, unsigned> classified_;

    std::mutex mutex_;
    Handler networkEventHandler_;
    bool stopped_ = false;
    std::shared_ptr<platform::netconfig::RunLoopSource> runloopSource_;
    std::shared_ptr<platform::netconfig::StoreRunLoop> runloop_;
};

}  // namespace macosnative
