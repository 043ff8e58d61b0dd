#pragma once
// What the adapter information needs of the network change watcher (NetEventWatcher.h is the
// module's): start it with a handler of (BSD name, notification), stop it.
#include <functional>
#include <string>

#include "MacOSNative/macOS/NetworkEvents/NetEnumerations.h"

namespace macosnative {

class INetEventWatcher {
public:
    using Handler = std::function<void(const std::string& bsdName, NetNotifTypeFlag flag)>;

    virtual ~INetEventWatcher() = default;
    virtual void startWatch(Handler handler) = 0;
    virtual void stopWatch() = 0;
};

}  // namespace macosnative
