// The device sample's ticks through fixed providers and a manual clock.
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/DevicePerfEvents/BlockDevicePerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/DiskPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/FileSystemPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/MediaDevicePerfInfoProvider.h"
#include "platform/clock/ManualClock.h"
#include "platform/dispatch/Sync.h"
#include "platform/ioregistry/SysfsRegistry.h"
#include "testing/Eventually.h"
#include "testing/FileOpens.h"
#include "testing/Settle.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;
using zv::testing::Eventually;

std::mutex gMutex;
std::vector<device_perf_event_t> gRecords;

// The callback gets nothing but the event, so records go to a global list. The struct is copied
// because the pointer is not relied on after the call returns.
void OnRecord(const device_perf_event_t* event) {
    std::lock_guard<std::mutex> lock(gMutex);
    gRecords.push_back(*event);
}

std::size_t RecordCount() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gRecords.size();
}

// Providers that answer what the test set, absent by default.
template <typename Interface, typename Answer>
struct Fixed : Interface {
    std::optional<Answer> answer;
    std::vector<Answer> sequence;  // answered in turn before `answer`, when set
    // Takes the front of `sequence` until it runs dry, then gives `answer` on all later calls, so
    // a test can script the first ticks and leave a steady state behind. It locks gMutex, which is
    // not recursive: calling it with that lock held would deadlock.
    std::optional<Answer> next() {
        std::lock_guard<std::mutex> lock(gMutex);
        if (!sequence.empty()) {
            Answer first = sequence.front();
            sequence.erase(sequence.begin());
            return first;
        }
        return answer;
    }
};
struct FixedCPU : Fixed<ICPUPerfInfoProvider, CPUPerfInfo> {
    std::optional<CPUPerfInfo> tryGetCPU() override { return next(); }
};
struct FixedGPU : Fixed<IGPUPerfInfoProvider, std::vector<GPUPerfInfo>> {
    std::optional<std::vector<GPUPerfInfo>> tryGetGPU() override { return next(); }
};
struct FixedNetwork : Fixed<INetworkPerfInfoProvider, std::vector<NetworkPerfInfo>> {
    std::optional<std::vector<NetworkPerfInfo>> tryGetNetwork() override { return next(); }
};
struct FixedDisk : Fixed<IDiskPerfInfoProvider, DiskPerfInfo> {
    std::optional<DiskPerfInfo> tryGetPerfInfo() override { return next(); }
};
struct FixedMemory : Fixed<IMemoryPerfInfoProvider, MemoryPerfInfo> {
    std::optional<MemoryPerfInfo> tryGetPerfInfo() override { return next(); }
};
struct FixedThermal : Fixed<IThermalPerfInfoProvider, ThermalPerfInfo> {
    std::optional<ThermalPerfInfo> tryGetPerfInfo() override { return next(); }
};
struct FixedBattery : Fixed<IBatteryPerfInfoProvider, std::vector<BatteryPerfInfo>> {
    std::optional<std::vector<BatteryPerfInfo>> tryGetPerfInfo() override { return next(); }
};

CPUPerfInfo Ticks(std::int64_t user, std::int64_t nice, std::int64_t system, std::int64_t idle) {
    // The struct wants idle before system, while the parameters have system before idle, so the
    // two are swapped here on purpose. The last field is the sum of the four: Ticks(200, 100, 100,
    // 600) has a total of 1000.
    return CPUPerfInfo{user, nice, idle, system, static_cast<double>(user + nice + system + idle)};
}

// The members are public because the lambdas in the table of OnlyAnAnswerLeavesAllOtherBytesZero
// reach the providers through a DevicePerfEventsTest reference, which protected access would not
// allow from the derived test class.
class DevicePerfEventsTest : public ::testing::Test {
public:
    void SetUp() override {
        log.emplace();
        std::lock_guard<std::mutex> lock(gMutex);
        // The list is global and outlives a test, so records of the test before must go before a
        // new source is made.
        gRecords.clear();
    }
    void TearDown() override {
        // The source is released before the log capture, so the capture still stands while the
        // source goes.
        source.reset();
        log.reset();
    }
    std::size_t LinesWith(const std::string& part) const { return log->countContaining(part); }

    void Make(devicePerfEventsCallback callback = &OnRecord) {
        source = std::make_shared<DevicePerfEvents>(cpu, gpu, network, disk, memory, thermal, battery, callback, clock);
    }
    // Waits for exactly one scheduled timer, because advancing the clock before the timer exists
    // would not make it fire. An older timer still on the clock would satisfy or spoil the count,
    // so it must be gone first. A failed assertion here leaves this helper but does not stop the
    // calling test.
    void Start(std::int64_t interval = 5) {
        source->startListeningAt(interval);
        ASSERT_TRUE(Eventually([&] { return clock->scheduledTimers() == 1; }));
    }
    // Lets every start and tick queued so far run.
    void Drain() {
        // Needs a live source, since the queue is taken from it; a test that has released the
        // source has to settle instead.
        ASSERT_FALSE(platform::dispatch::syncOn(*source->execQueue(), [] {}));
    }
    device_perf_event_t Record(std::size_t index) {
        std::lock_guard<std::mutex> lock(gMutex);
        // Returns a copy made under the lock, so the test can read it while later ticks append. An
        // index past the end throws.
        return gRecords.at(index);
    }

    // Make() hands over whatever clock is held at that moment, so replacing this pointer affects
    // only sources made afterwards.
    std::shared_ptr<platform::clock::ManualClock> clock = std::make_shared<platform::clock::ManualClock>();
    std::shared_ptr<FixedCPU> cpu = std::make_shared<FixedCPU>();
    std::shared_ptr<FixedGPU> gpu = std::make_shared<FixedGPU>();
    std::shared_ptr<FixedNetwork> network = std::make_shared<FixedNetwork>();
    std::shared_ptr<FixedDisk> disk = std::make_shared<FixedDisk>();
    std::shared_ptr<FixedMemory> memory = std::make_shared<FixedMemory>();
    std::shared_ptr<FixedThermal> thermal = std::make_shared<FixedThermal>();
    std::shared_ptr<FixedBattery> battery = std::make_shared<FixedBattery>();
    std::shared_ptr<DevicePerfEvents> source;
    std::optional<testing::LogCapture> log;
};

TEST_F(DevicePerfEventsTest, FirstRecordComesOneIntervalAfterStartAndCoversTheTimeSinceBoot) {
    // These are running totals, not shares. The first tick is measured against zero, the second
    // against the first.
    cpu->sequence = {Ticks(200, 100, 100, 600), Ticks(260, 100, 120, 620)};
    disk->answer = DiskPerfInfo{0.001, 0.002, 1000, 2000, 1234.56};
    memory->answer = MemoryPerfInfo{16ull << 30, 4ull << 30, 25.0f, 12.5f};
    thermal->answer = ThermalPerfInfo{47};
    Make();
    Start();
    clock->advance(4s);
    // Absence can't be polled for, so a tick that came too early gets time to show up before the
    // count is checked.
    zv::testing::Settle();
    EXPECT_EQ(RecordCount(), 0u);
    clock->advance(1s);
    ASSERT_TRUE(Eventually([] { return RecordCount() == 1; }));
    const device_perf_event_t first = Record(0);
    // From zero to the first sample there are 1000 ticks: 200 user give 20%, 600 idle give 60% and
    // 100 system give 10%. The 100 nice ticks appear in none of these three, but they do count in
    // total_time, the busy share: (1000 - 600) / 1000 = 40%.
    EXPECT_FLOAT_EQ(first.cpu_utilization.user_percent, 20.0f);
    EXPECT_FLOAT_EQ(first.cpu_utilization.idle_percent, 60.0f);
    EXPECT_FLOAT_EQ(first.cpu_utilization.system_percent, 10.0f);
    EXPECT_FLOAT_EQ(first.cpu_utilization.total_time, 40.0f);
    EXPECT_EQ(first.disk_info.read_speed, 1000u);
    EXPECT_DOUBLE_EQ(first.disk_info.total_free_space, 1234.56);
    EXPECT_EQ(first.memory_info.committed_bytes_in_use, 4ull << 30);
    EXPECT_FLOAT_EQ(first.memory_info.paging_file_usage, 12.5f);
    EXPECT_EQ(first.thermal_info.cpu_temperature, 47u);

    clock->advance(5s);
    ASSERT_TRUE(Eventually([] { return RecordCount() == 2; }));
    const device_perf_event_t second = Record(1);
    // 60 user, 20 system, 20 idle ticks between the two samples.
    EXPECT_FLOAT_EQ(second.cpu_utilization.user_percent, 60.0f);
    EXPECT_FLOAT_EQ(second.cpu_utilization.system_percent, 20.0f);
    EXPECT_FLOAT_EQ(second.cpu_utilization.idle_percent, 20.0f);
    // The busy share again: 100 ticks passed, 20 of them idle, which leaves 80%.
    EXPECT_FLOAT_EQ(second.cpu_utilization.total_time, 80.0f);
    EXPECT_EQ(LinesWith("dispatching device perf event"), 2u);
    EXPECT_EQ(LinesWith("\"thermal_info\""), 2u);
}

// The disk provider searches the registry twice a tick (drivers, then media): both searches
// read the one snapshot of the tick, so the disk's statistics are read once a tick.
TEST_F(DevicePerfEventsTest, ATicksProvidersShareOneRegistrySnapshot) {
    zv::testing::TempFolder sys;
    const std::string diskFolder = "devices/pci0000:00/0000:00:04.0/virtio1/block/vda";
    sys.Write(diskFolder + "/size", "2097152\n");
    sys.Write(diskFolder + "/removable", "0\n");
    // The columns are those of the kernel's block statistics: 100 reads, 0 merged, 800 sectors, 50
    // milliseconds, then the same four for writes.
    sys.Write(diskFolder + "/stat", "100 0 800 50 100 0 800 50 0 0 0\n");
    std::filesystem::create_directories(sys / "block");
    // As in a live sysfs, the entry under block is a link into the devices tree, where the disk's
    // files are.
    std::filesystem::create_directory_symlink(sys / diskFolder, sys / "block/vda");
    auto registry = std::make_shared<IORegistry>(std::make_shared<platform::ioregistry::SysfsRegistry>(sys.path()));
    auto realDisk = std::make_shared<DiskPerfInfoProvider>(
        std::make_shared<BlockDevicePerfInfoProvider>(registry),
        std::make_shared<MediaDevicePerfInfoProvider>(registry),
        std::make_shared<FileSystemPerfInfoProvider>(platform::hoststats::MountedFileSystems(sys.path().string())));
    // Built by hand because Make() would pass the fixed disk provider, and this test needs the one
    // that searches the registry.
    source =
        std::make_shared<DevicePerfEvents>(cpu, gpu, network, realDisk, memory, thermal, battery, &OnRecord, clock);
    zv::testing::FileOpens opens({sys / diskFolder});
    Start(5);
    for (std::size_t tick = 1; tick <= 2; ++tick) {
        clock->advance(5s);
        // Once the queue is drained the tick has finished, so the number of opens is final and can
        // be compared exactly.
        Drain();
        ASSERT_EQ(RecordCount(), tick);
        // The expected count is 1 on the second tick as well, so take() has to start the counting
        // afresh. A count of 2 would mean that the two searches did not share a snapshot, and 0
        // that a snapshot outlived its tick.
        EXPECT_EQ(opens.take()[sys / diskFolder / "stat"], 1) << "tick " << tick;
    }
    // 800 sectors of 512 bytes are 409600 bytes; in 50 milliseconds that makes 8192000 bytes per
    // second.
    EXPECT_EQ(Record(1).disk_info.read_speed, 800u * 512 * 1000 / 50);
}

TEST_F(DevicePerfEventsTest, ASecondStartCancelsTheTimerItReplaces) {
    thermal->answer = ThermalPerfInfo{47};
    Make();
    Start(5);
    // Called directly, not through Start(), whose wait would already be met by the first timer.
    // The drain that follows makes sure this second start has been handled. With both timers left,
    // the count would be 2 and five seconds would bring two records.
    source->startListeningAt(5);
    Drain();
    EXPECT_EQ(clock->scheduledTimers(), 1u);
    clock->advance(5s);
    Drain();
    EXPECT_EQ(RecordCount(), 1u);
    clock->advance(5s);
    Drain();
    EXPECT_EQ(RecordCount(), 2u);
}

// The busy share is rounded to f32 before it is multiplied by 100 in f32: 30 of 100 ticks give
// f32(0.3) x 100 = 30.000002, where a product taken in f64 would give 30.
TEST(DevicePerfEventsCpuRule, TheQuotientIsRoundedToF32BeforeTheHundredfold) {
    device_perf_event_t event;
    std::memset(&event, 0, sizeof event);
    // The all-zero baseline is what a first tick is measured against, so the differences are the
    // ticks themselves.
    DevicePerfEvents::add(Ticks(30, 0, 0, 70), CPUPerfInfo{0, 0, 0, 0, 0.0}, event);
    // Compared with EXPECT_EQ, since EXPECT_FLOAT_EQ allows a few units in the last place and
    // would take 30 for 30.000002, its next neighbour in f32.
    EXPECT_EQ(event.cpu_utilization.total_time, 30.000002f);
    EXPECT_EQ(event.cpu_utilization.user_percent, 30.000002f);
    EXPECT_EQ(event.cpu_utilization.idle_percent, 70.0f);
    EXPECT_EQ(event.cpu_utilization.system_percent, 0.0f);
}

TEST_F(DevicePerfEventsTest, ListsAreCutToThreeEntriesAndErrorCountsSaturate) {
    const std::string longModel(300, 'm');
    gpu->answer = std::vector<GPUPerfInfo>{
        {longModel, 1, 11, 100, 1, 5}, {"b", 2, 22, 200, 0, 6}, {"c", 3, 33, 300, 0, 7}, {"d", 4, 44, 400, 0, 8}};
    // The errors of all interfaces are added up. Incoming: 4000000000 + 400000000 + 1 is
    // 4400000001, above the 32-bit limit, so the record holds 4294967295 and not a wrapped small
    // number. Outgoing: 7 + 8 + 9 = 24.
    network->answer = std::vector<NetworkPerfInfo>{
        {"en0", "aa:bb:cc:dd:ee:ff", 4000000000u, 7}, {"en1", "", 400000000u, 8}, {"en2", "", 1, 9}};
    std::vector<BatteryPerfInfo> five;
    for (int i = 0; i < 5; ++i) {
        five.push_back({"serial" + std::to_string(i), 100 + i, 1.25, 0.5});
    }
    battery->answer = five;
    Make();
    Start();
    clock->advance(5s);
    ASSERT_TRUE(Eventually([] { return RecordCount() == 1; }));
    const device_perf_event_t record = Record(0);
    // The first three entries are kept in their order, so index 2 is GPU "c" and battery
    // "serial2", whose capacity is 100 + 2.
    ASSERT_EQ(record.gpu_count, 3u);
    // The 300 characters are cut to 255, which leaves the last byte of the field for the
    // terminator.
    EXPECT_EQ(std::string(record.gpu_utilization[0].model), std::string(255, 'm'));
    EXPECT_EQ(record.gpu_utilization[0].model[255], '\0');
    EXPECT_EQ(record.gpu_utilization[2].device_id, 33u);
    EXPECT_EQ(record.gpu_utilization[2].utilization, 7u);
    EXPECT_EQ(record.network_info.in_errors, 4294967295u);
    EXPECT_EQ(record.network_info.out_errors, 24u);
    ASSERT_EQ(record.battery_count, 3u);
    EXPECT_STREQ(record.battery_info[2].serial_no, "serial2");
    EXPECT_EQ(record.battery_info[2].capacity_remaining, 102u);
    EXPECT_FLOAT_EQ(record.battery_info[0].charge_rate, 1.25f);
    EXPECT_FLOAT_EQ(record.battery_info[0].discharge_rate, 0.5f);
}

TEST_F(DevicePerfEventsTest, NoAnswerGivesAnErrorLineAndNoRecordAndKeepsTheBaseline) {
    cpu->sequence = {};
    Make();
    Start();
    clock->advance(5s);
    // With all providers absent the tick ends in this error line, and no dispatch line is written.
    ASSERT_TRUE(Eventually([&] { return LinesWith("Error: Could not create device perf event.") == 1; }));
    EXPECT_EQ(RecordCount(), 0u);
    EXPECT_EQ(LinesWith("dispatching device perf event"), 0u);

    cpu->answer = Ticks(10, 0, 10, 80);
    clock->advance(5s);
    ASSERT_TRUE(Eventually([] { return RecordCount() == 1; }));
    // The sample is still measured against zero: 80 idle of 100 ticks. The failed tick before it
    // has left the baseline alone.
    EXPECT_FLOAT_EQ(Record(0).cpu_utilization.idle_percent, 80.0f);
}

TEST_F(DevicePerfEventsTest, OnlyAnAnswerLeavesAllOtherBytesZero) {
    struct Case {
        const char* name;
        std::function<void(DevicePerfEventsTest&)> answer;
        std::function<void(device_perf_event_t&)> expected;
    };
    // An empty list is an answer, unlike an absent one: it brings a record, here one of zeros,
    // where absence from all providers brings an error line.
    const Case cases[] = {
        {"thermal", [](DevicePerfEventsTest& t) { t.thermal->answer = ThermalPerfInfo{61}; },
         [](device_perf_event_t& e) { e.thermal_info.cpu_temperature = 61; }},
        {"empty battery list", [](DevicePerfEventsTest& t) { t.battery->answer = std::vector<BatteryPerfInfo>{}; },
         [](device_perf_event_t&) {}},
        {"empty GPU list", [](DevicePerfEventsTest& t) { t.gpu->answer = std::vector<GPUPerfInfo>{}; },
         [](device_perf_event_t&) {}},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        // The cases share one test body, so the fixture is reset by hand between them. The
        // providers survive that, which is why their answers are cleared separately below.
        TearDown();
        SetUp();
        thermal->answer.reset();
        battery->answer.reset();
        gpu->answer.reset();
        one.answer(*this);
        // The previous case's source may still be ending on its queue with its timer scheduled;
        // a clock of its own keeps that timer out of this case's count and advance.
        clock = std::make_shared<platform::clock::ManualClock>();
        Make();
        Start();
        clock->advance(5s);
        ASSERT_TRUE(Eventually([] { return RecordCount() == 1; }));
        device_perf_event_t expected;
        // Cleared with memset because the comparison below is bytewise and takes in any padding
        // between the fields, as well as the unused list entries.
        std::memset(&expected, 0, sizeof expected);
        one.expected(expected);
        const device_perf_event_t got = Record(0);
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0);
        source.reset();
    }
}

TEST_F(DevicePerfEventsTest, AfterStopAndStartTicksAreLoggedButNothingIsDelivered) {
    thermal->answer = ThermalPerfInfo{40};
    Make();
    Start();
    clock->advance(5s);
    ASSERT_TRUE(Eventually([] { return RecordCount() == 1; }));
    source->stopListening();
    // Stopping takes effect later, like starting. Without this wait, the one in Start() could be
    // met by the old timer.
    ASSERT_TRUE(Eventually([&] { return clock->scheduledTimers() == 0; }));
    Start();
    clock->advance(5s);
    clock->advance(5s);
    // One line from before the stop and two from after the restart. The record count stays at 1,
    // so a restart brings back sampling and logging but not delivery.
    ASSERT_TRUE(Eventually([&] { return LinesWith("dispatching device perf event") == 3; }));
    EXPECT_EQ(RecordCount(), 1u);
}

TEST_F(DevicePerfEventsTest, IdenticalTickTotalsGiveNotANumberAndLeaveOutOnlyTheProcessorLine) {
    // The same totals on both ticks make the second difference zero, so its shares are 0 / 0. The
    // first tick, against zero, is still a normal one.
    cpu->answer = Ticks(10, 0, 10, 80);
    Make();
    Start();
    clock->advance(5s);
    clock->advance(5s);
    ASSERT_TRUE(Eventually([] { return RecordCount() == 2; }));
    const device_perf_event_t second = Record(1);
    EXPECT_TRUE(std::isnan(second.cpu_utilization.user_percent));
    EXPECT_TRUE(std::isnan(second.cpu_utilization.total_time));
    // The record is delivered with its NaN values, but JSON has no way to write them, so the
    // processor's line is left out of the second tick's log and no null takes its place. The other
    // lines come for both ticks.
    EXPECT_EQ(LinesWith("\"cpu_utilization\""), 1u);
    EXPECT_EQ(LinesWith("\"memory_info\""), 2u);
    EXPECT_EQ(LinesWith("null"), 0u);
}

TEST_F(DevicePerfEventsTest, ANullCallbackStillSamplesAndLogs) {
    thermal->answer = ThermalPerfInfo{40};
    Make(nullptr);
    Start();
    clock->advance(5s);
    // With no callback the log is the sole trace of a tick, so the test waits for the line and not
    // for a record.
    ASSERT_TRUE(Eventually([&] { return LinesWith("dispatching device perf event") == 1; }));
    EXPECT_EQ(RecordCount(), 0u);
}

TEST_F(DevicePerfEventsTest, ATickAfterTheSourceIsGoneDoesNothing) {
    thermal->answer = ThermalPerfInfo{40};
    Make();
    Start();
    // The timer is already scheduled when the last reference held here goes, so the advance comes
    // after the source was given up. A tick that still ran would write its dispatch line.
    source.reset();
    clock->advance(5s);
    zv::testing::Settle();
    EXPECT_EQ(LinesWith("dispatching device perf event"), 0u);
}

}  // namespace
}  // namespace macosnative
