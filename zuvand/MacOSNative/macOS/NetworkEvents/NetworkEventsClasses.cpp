// The registrations of the network adapter source's classes.
#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/NetworkEvents/NetAdapterEvents.h"
#include "platform/wifi/FixtureWifiClient.h"

namespace macosnative {

// Both factories follow one pattern: they read their arguments by name and return null when a
// required one is missing or of the wrong kind, so a caller has to test the result before using
// it. The name given to registerClass is the text by which the class is asked for.
void registerNetworkEventsClasses(ClassRegistry& registry) {
    registry.registerClass(
        "EventForwarder", [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
            // Both reads report into this one string, so a single check after them covers either
            // callback. The check looks at the message and not at the pointers, because the
            // forwarder accepts a null callback and then makes no call for that kind of record.
            std::string wrongKind;
            const auto adapterCallback = arguments.callback<netAdapterCallback>("adapterCallback", &wrongKind);
            const auto eventCallback = arguments.callback<netEventCallback>("eventCallback", &wrongKind);
            if (!wrongKind.empty()) {
                // The caller may pass no place for the error, so the pointer is tested before it
                // is written.
                if (error) {
                    *error = wrongKind;
                }
                return nullptr;
            }
            return std::make_shared<EventForwarder>(adapterCallback, eventCallback);
        });
    registry.registerClass("NetAdapterEvents",
                           [](const ClassArguments& arguments, std::string* error) -> std::shared_ptr<NativeObject> {
                               // The forwarder is asked for by its interface, so any
                               // implementation of IEventForwarder will do. Without one nothing
                               // else is read.
                               auto forwarder = arguments.object<IEventForwarder>("forwarder", error);
                               if (!forwarder) {
                                   return nullptr;
                               }
                               // The tracker puts each under the module's rule; only a duration that is not a number
                               // has no place in it.
                               double periods[4];
                               // The order here is the order of the constructor's parameters,
                               // since periods[0] to periods[3] are passed by position below. All
                               // four are doubles, so a swapped pair would still compile and would
                               // exchange two durations.
                               const char* names[4] = {"refreshPeriod", "statsPeriod", "connectDelay", "statsDelay"};
                               for (int i = 0; i < 4; ++i) {
                                   const auto value = arguments.seconds(names[i], error);
                                   if (!value) {
                                       return nullptr;
                                   }
                                   periods[i] = *value;
                               }
                               NetAdapterEventsSetup setup;
                               // An option that is not given comes back as null and leaves the
                               // setup's own default in place. The pointer is tested and not the
                               // text, so an empty text that is given still replaces the default.
                               if (const std::string* root = arguments.text("interfaceRoot")) {
                                   setup.interfaceRoot = *root;
                               }
                               if (const std::string* root = arguments.text("ipv6ConfRoot")) {
                                   setup.ipv6ConfRoot = *root;
                               }
                               if (const std::string* path = arguments.text("systemProfilerPath")) {
                                   setup.systemProfilerPath = *path;
                               }
                               if (const std::string* fixture = arguments.text("wifiFixture")) {
                                   setup.wifiClient = std::make_shared<platform::wifi::FixtureWifiClient>(*fixture);
                               }
                               setup.clock = arguments.clockOrSystem();
                               // The switch arrives as a number: 0 turns it off and any other
                               // value, such as 1 or -1, turns it on.
                               if (const double* include = arguments.number("includeVirtualInterfaces")) {
                                   setup.includeVirtualInterfaces = *include != 0;
                               }
                               return std::make_shared<NetAdapterEvents>(forwarder, periods[0], periods[1], periods[2],
                                                                         periods[3], std::move(setup));
                           });
}

}  // namespace macosnative
