// The table of startable sources. Each later part of the module adds its entries here.
#include "HostSources.h"

#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/NetworkEvents/NetAdapterEvents.h"
#include "NetworkEventsJson.h"

namespace nativehost {
namespace {

class RunningNetAdapterEvents final : public RunningSource {
public:
    explicit RunningNetAdapterEvents(std::shared_ptr<macosnative::NetAdapterEvents> source)
        : source_(std::move(source)) {}
    void stop() override { source_->stop(); }

private:
    std::shared_ptr<macosnative::NetAdapterEvents> source_;
};

// Durations default to an hour's refresh, a minute's statistics, 30 s and 5 s of delay.
std::unique_ptr<RunningSource> startNetAdapterEvents(const SourceDescription& description, std::string* error) {
    static const bool registered = [] {
        macosnative::registerNetworkEventsClasses(macosnative::ClassRegistry::shared());
        return true;
    }();
    (void)registered;
    macosnative::ClassArguments arguments = description.arguments;
    arguments.objects["forwarder"] =
        std::make_shared<macosnative::EventForwarder>(&printNetworkAdapter, &printNetworkEvent);
    for (const auto& [name, value] : {std::pair<const char*, double>{"refreshPeriod", 3600},
                                      {"statsPeriod", 60},
                                      {"connectDelay", 30},
                                      {"statsDelay", 5}}) {
        arguments.numbers.emplace(name, value);
    }
    auto source = std::dynamic_pointer_cast<macosnative::NetAdapterEvents>(
        macosnative::ClassRegistry::shared().create("NetAdapterEvents", arguments, error));
    if (!source) {
        return nullptr;
    }
    source->start();
    return std::make_unique<RunningNetAdapterEvents>(std::move(source));
}

}  // namespace

const std::map<std::string, SourceStarter>& hostSources() {
    static const std::map<std::string, SourceStarter> sources = {
        {"NetAdapterEvents", startNetAdapterEvents},
    };
    return sources;
}

}  // namespace nativehost
