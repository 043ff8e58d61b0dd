// The device sample made by class name, as a host makes it: its seven providers and its callback
// come through the class arguments.
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEventsClasses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/DevicePerfEvents/BatteryPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEvents.h"
#include "MacOSNative/macOS/DevicePerfEvents/tests/FixedRegistry.h"
#include "platform/plist/PropertyValue.h"
#include "testing/Eventually.h"

namespace macosnative {
namespace {

// Providers of a machine that cannot read these figures: each answers nothing.
struct NoCPU : ICPUPerfInfoProvider {
    std::optional<CPUPerfInfo> tryGetCPU() override { return std::nullopt; }
};
struct NoGPU : IGPUPerfInfoProvider {
    std::optional<std::vector<GPUPerfInfo>> tryGetGPU() override { return std::nullopt; }
};
struct NoNetwork : INetworkPerfInfoProvider {
    std::optional<std::vector<NetworkPerfInfo>> tryGetNetwork() override { return std::nullopt; }
};
struct NoDisk : IDiskPerfInfoProvider {
    std::optional<DiskPerfInfo> tryGetPerfInfo() override { return std::nullopt; }
};
struct NoMemory : IMemoryPerfInfoProvider {
    std::optional<MemoryPerfInfo> tryGetPerfInfo() override { return std::nullopt; }
};
struct NoThermal : IThermalPerfInfoProvider {
    std::optional<ThermalPerfInfo> tryGetPerfInfo() override { return std::nullopt; }
};

// The callback is a plain function and can hand its result to the test only through a global. It
// is atomic so that the test can poll it while a record is being delivered.
std::atomic<std::uint64_t> gCapacity{0};
// Reads the first battery without looking at a count, so it fits only a source whose records hold
// a battery, as the fixture's do.
void OnRecord(const device_perf_event_t* event) {
    gCapacity = event->battery_info[0].capacity_remaining;
}
// Takes a different event type, which makes it a valid function but the wrong callback for this
// class.
void OnOtherRecord(const resource_consumer_event_t*) {}

// Sets up a complete set of providers under their role names, so that each test can spoil one
// thing and know the cause of a refusal. Only the battery provider has data, one battery with
// capacity 4000. The callback is left out, and tests that need one add it.
class DevicePerfEventsClasses : public ::testing::Test {
protected:
    DevicePerfEventsClasses() {
        registerDevicePerfEventsClasses(registry);
        auto batteries = std::make_shared<FixedRegistry>();
        PropertyDictionary battery;
        battery.set("Serial", platform::plist::PropertyValue("B1"));
        battery.set("AppleRawCurrentCapacity",
                    platform::plist::PropertyValue(platform::plist::PropertyNumber::fromInt64(4000)));
        batteries->answers["AppleSmartBattery"] = {{battery}};
        arguments.objects = {
            {"cpuPerfInfoProvider", std::make_shared<NoCPU>()},
            {"gpuPerfInfoProvider", std::make_shared<NoGPU>()},
            {"networkPerfInfoProvider", std::make_shared<NoNetwork>()},
            {"diskPerfInfoProvider", std::make_shared<NoDisk>()},
            {"memoryPerfInfoProvider", std::make_shared<NoMemory>()},
            {"thermalPerfInfoProvider", std::make_shared<NoThermal>()},
            {"batteryPerfInfoProvider", std::make_shared<BatteryPerfInfoProvider>(batteries)},
        };
    }

    testing::LogCapture log;
    ClassRegistry registry;
    ClassArguments arguments;
    std::string error;
};

TEST_F(DevicePerfEventsClasses, TheSourceTakesItsProvidersAndCallbackByRoleAndDelivers) {
    arguments.callbacks["devicePerfEventsCallback"] = &OnRecord;
    // The registry makes objects by name, so the cast also checks that the name gave the expected
    // class. A null result ends the test with the registry's error text.
    auto source = std::dynamic_pointer_cast<DevicePerfEvents>(registry.create("DevicePerfEvents", arguments, &error));
    ASSERT_TRUE(source) << error;
    source->startListeningAt(1);  // the shortest interval, on the system's clock
    // Delivery is awaited and not assumed to have happened when the start call returns. The global
    // starts at 0, so 4000 can come only from a delivered record.
    EXPECT_TRUE(zv::testing::Eventually([] { return gCapacity == 4000; }));
    source->stopListening();
}

// The refusal names the role at fault, and a callback of the wrong type is told apart from a
// missing one. A missing callback alone is no error.
TEST_F(DevicePerfEventsClasses, AMissingProviderOrACallbackOfAnotherTypeMakesNoSource) {
    arguments.objects.erase("thermalPerfInfoProvider");
    EXPECT_FALSE(registry.create("DevicePerfEvents", arguments, &error));
    EXPECT_EQ(error, "DevicePerfEvents: no collaborator of the expected kind for \"thermalPerfInfoProvider\"");

    // The provider goes back in first, so that the callback is the only thing left to refuse.
    arguments.objects["thermalPerfInfoProvider"] = std::make_shared<NoThermal>();
    arguments.callbacks["devicePerfEventsCallback"] = &OnOtherRecord;
    EXPECT_FALSE(registry.create("DevicePerfEvents", arguments, &error));
    EXPECT_EQ(error, "DevicePerfEvents: the callback \"devicePerfEventsCallback\" is not of the type the class calls");

    arguments.callbacks.clear();  // no callback: records are made and logged, nothing is delivered
    EXPECT_TRUE(registry.create("DevicePerfEvents", arguments, &error));
}

// An address passed as a number is never turned back into a function. It is refused and not
// treated as a missing callback, which would make a source that delivers nothing without telling
// the host why.
TEST_F(DevicePerfEventsClasses, ACallbackGivenAsANumberMakesNoSourceAndSaysSo) {
    arguments.numbers["devicePerfEventsCallback"] = static_cast<double>(reinterpret_cast<std::uintptr_t>(&OnRecord));
    EXPECT_FALSE(registry.create("DevicePerfEvents", arguments, &error));
    EXPECT_EQ(error,
              "DevicePerfEvents: the callback \"devicePerfEventsCallback\" is given as a setting, not as a "
              "callback of the type the class calls");
    // The refusal is reported twice, in the error text for the caller and as one log line, here
    // compared with its level in front.
    EXPECT_EQ(log.takeLeveled(),
              (std::vector<std::string>{"4 Error: the callback \"devicePerfEventsCallback\" is given as a setting, "
                                        "not as a callback of the type the class calls; no object is made."}));
}

}  // namespace
}  // namespace macosnative
