#pragma once
// The live network state under the platform's dynamic-store keys, with change notifications:
//   "State:/Network/Interface/<name>/Link"  {"Active": up with a carrier}
//   "State:/Network/Interface/<name>/IPv4"  {"Addresses": [texts]}  (absent with no address)
//   "State:/Network/Interface/<name>/IPv6"  {"Addresses": [texts]}
//   "Setup:/Network/Service/<id>/IPv4", ".../IPv6" change when an interface (and so its
//   service, NetworkPreferences.h) appears or goes away.
// Values come from the interface folder and the interface address list; changes from a routing
// netlink socket (links, IPv4 and IPv6 addresses). A recorded store answers fixed values, for
// tests of its readers (set and removed by the test).
//
//   auto store = DynamicStore::create("reader");                 // values only
//   auto link = store->copyValue("State:/Network/Interface/eth0/Link");
//   store->setNotificationKeys({}, {"State:/Network/Interface/.*/Link"});
//   auto source = store->makeRunLoopSource([](const std::vector<std::string>& keys) { ... });
//   StoreRunLoop::current()->addSource(source);
//
// copyValue may be called from any thread. The notification calls belong to one thread at a
// time (the thread whose loop holds the source); the callback runs on it, with the changed keys
// that match a notification key or pattern, in the order the kernel reported them. The store
// owns its socket; a source it made must not outlive it.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/netconfig/NetworkInterfaceList.h"
#include "platform/netconfig/RouteMessageDecoder.h"
#include "platform/netconfig/RunLoopSource.h"
#include "platform/plist/PropertyValue.h"
#include "platform/regex/Regex.h"

namespace platform::netconfig {

class DynamicStore {
public:
    using Callback = std::function<void(const std::vector<std::string>& changedKeys)>;

    // The live store over the interface folder (every interface of it, listed or not).
    static std::shared_ptr<DynamicStore> create(std::string name, std::string root = "/sys/class/net");
    // Fixed values; notifications never come.
    static std::shared_ptr<DynamicStore> recorded(std::map<std::string, plist::PropertyValue> values);

    DynamicStore(std::string name, std::string root, bool live, std::map<std::string, plist::PropertyValue> values);
    ~DynamicStore();
    DynamicStore(const DynamicStore&) = delete;
    DynamicStore& operator=(const DynamicStore&) = delete;

    const std::string& name() const { return name_; }

    std::optional<plist::PropertyValue> copyValue(const std::string& key) const;
    // A recorded store's values change only through these; a live store ignores them.
    void setValue(const std::string& key, plist::PropertyValue value);
    void removeValue(const std::string& key);

    // Plain keys match exactly; patterns are regular expressions searched anywhere in a key.
    // Opens the notification socket; false when it cannot be opened or a pattern is invalid.
    bool setNotificationKeys(std::vector<std::string> keys, const std::vector<std::string>& patterns);
    // Null before setNotificationKeys succeeded.
    std::shared_ptr<RunLoopSource> makeRunLoopSource(Callback callback);

    // The keys that the kernel's changes touch, matched or not (for the source and for tests).
    std::vector<std::string> keysFor(const std::vector<RouteChange>& changes);

private:
    void drain(const Callback& callback);
    bool matches(const std::string& key) const;
    std::string nameOf(int index) const;

    const std::string name_;
    const std::string root_;
    const bool live_;
    mutable std::mutex valuesMutex_;
    std::map<std::string, plist::PropertyValue> values_;
    int socket_ = -1;
    std::vector<std::string> keys_;
    std::vector<regex::Regex> patterns_;
    // Keys seen before and whether they matched: the same few keys change again and again.
    mutable std::map<std::string, bool> matched_;
    // What the kernel last said of each link: its name and running flag.
    std::map<int, std::pair<std::string, bool>> links_;
};

}  // namespace platform::netconfig
