#pragma once
// The sources native_host can start, by class name: each entry says how to make the source from
// its description (through the module's class registry), start it with a callback that prints
// every record as a JSON line, and stop it. A later part adds its sources with a few lines in
// HostSources.cpp:
//
//   {"DevicePerfEvents", [](const SourceDescription& d, std::string* error) -> std::unique_ptr<RunningSource> {
//        ... create by class name, startListeningAt(interval), return a RunningSource that stops it ...
//    }},
//
// Everything here runs on the host's main thread; record callbacks run on the sources' threads.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "MacOSNative/macOS/Common/ClassArguments.h"

namespace nativehost {

// One source as the description gives it: its class, and the arguments of its constructor and
// of its start ("interval", "cacheDirectory", ...).
struct SourceDescription {
    std::string className;
    macosnative::ClassArguments arguments;
};

class RunningSource {
public:
    virtual ~RunningSource() = default;
    virtual void stop() = 0;
};

using SourceStarter =
    std::function<std::unique_ptr<RunningSource>(const SourceDescription& description, std::string* error)>;

// The starters of every source the host knows, by class name.
const std::map<std::string, SourceStarter>& hostSources();

}  // namespace nativehost
