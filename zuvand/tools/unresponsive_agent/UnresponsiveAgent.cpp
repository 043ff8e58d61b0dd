// Plays the per-user agent RivOVIvazir for the demo and the tests: posts one
// "AppUnresponsiveNotification" (object "com.zuvand.RivOVIvazir") to a notification center,
// carrying the events given on the command line, as the agent does when applications hang.
//
//   unresponsive_agent --socket /tmp/x/notifications
//       --event pid=412 duration=9 application=Editor user=ada appPath=/Applications/Editor.app
//       --event pid=413 ...
//
// Each --event starts one event dictionary; the name=value items after it are its texts (no
// --event at all posts an empty list). Exits 0 once the center has read the post or refused its
// poster (a poster cannot tell which), 1 when it could not be sent.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/notify/DistributedNotificationCenter.h"

namespace {

using platform::plist::PropertyArray;
using platform::plist::PropertyDictionary;
using platform::plist::PropertyValue;

int Usage() {
    std::fputs(
        "usage: unresponsive_agent --socket PATH [--name NAME] [--object OBJECT] "
        "[--event key=value ...]...\n",
        stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socket;
    std::string name = "AppUnresponsiveNotification";
    std::string object = "com.zuvand.RivOVIvazir";
    PropertyArray events;
    PropertyDictionary* event = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--socket" && hasValue) {
            socket = argv[++i];
        } else if (argument == "--name" && hasValue) {
            name = argv[++i];
        } else if (argument == "--object" && hasValue) {
            object = argv[++i];
        } else if (argument == "--event") {
            events.push_back(PropertyValue(PropertyDictionary()));
            event = events.back().dictionary();
        } else if (const auto equals = argument.find('='); event != nullptr && equals != std::string::npos) {
            event->set(argument.substr(0, equals), PropertyValue(argument.substr(equals + 1)));
        } else {
            return Usage();
        }
    }
    if (socket.empty()) {
        return Usage();
    }
    PropertyDictionary info;
    info.set("events", PropertyValue(std::move(events)));
    if (const std::error_code failed =
            platform::notify::postDistributedNotification(socket, name, object, PropertyValue(std::move(info)))) {
        std::fprintf(stderr, "unresponsive_agent: cannot post to %s: %s\n", socket.c_str(), failed.message().c_str());
        return 1;
    }
    return 0;
}
