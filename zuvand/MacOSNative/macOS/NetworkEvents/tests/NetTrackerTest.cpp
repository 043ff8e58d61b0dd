// The tracker's merging and timing on a manual clock, and the source end to end over the
// fixture machine.
#include <gtest/gtest.h>

#include <limits>

#include "FixtureMachine.h"
#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/NetworkEvents/EventForwarder.h"
#include "MacOSNative/macOS/NetworkEvents/NetAdapterEvents.h"
#include "MacOSNative/macOS/NetworkEvents/NetTracker.h"
#include "RecordedEvents.h"
#include "platform/clock/ManualClock.h"
#include "platform/dispatch/Sync.h"
#include "testing/Eventually.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;
using testing::FixtureMachine;
using testing::LogCapture;
using testing::RecordedEvents;

// Turns fractional seconds into the tick type of NetEventNotification::Time so that offsets can be
// added to a time point. A fraction finer than a tick is cut off, not rounded.
NetEventNotification::Time::duration seconds(double value) {
    return std::chrono::duration_cast<NetEventNotification::Time::duration>(std::chrono::duration<double>(value));
}

TEST(NetEventNotificationTest, WaitsAndMerges) {
    // The delays are set on the class, not on one notification, and so have to be in place before
    // the cases are built.
    NetEventNotification::setDelays(30, 5);
    const auto t = NetEventNotification::Time(std::chrono::seconds(1700000000));
    // merges holds pairs of seconds after t and the flags added then; due is also in seconds after
    // t. Flag 32 alone waits 5 s, the other starting flags 30 s. Added flags are OR-ed in, and a
    // newly added 2 or 8 restarts the wait: 32 met by 8 at 2 s is 40, due at 2 + 30 = 32. A
    // repeated 4 or 32, or an added 16, leaves the due time as it was.
    struct Case {
        int first;
        std::vector<std::pair<double, int>> merges;
        int flags;
        double due;
    } cases[] = {
        {32, {}, 32, 5},
        {48, {}, 48, 30},
        {17, {}, 17, 30},
        {32, {{2, 8}}, 40, 32},
        {32, {{2, 32}}, 32, 5},
        {20, {{10, 8}}, 28, 40},
        {20, {{10, 8}, {20, 4}}, 28, 40},
        {8, {{3, 2}}, 10, 33},
        {8, {{3, 16}}, 24, 30},
    };
    for (const auto& c : cases) {
        NetEventNotification notification("en0", c.first, t);
        for (const auto& [at, flags] : c.merges) {
            notification.addFlags(flags, t + seconds(at));
        }
        EXPECT_EQ(notification.flags(), c.flags) << c.first;
        EXPECT_EQ(*notification.due(), t + seconds(c.due)) << c.first;
    }
}

// The tracker does its work on its own queue, and time moves only when a test advances the manual
// clock. Tests therefore read the tracker's state through onQueue(), and call advance() to let
// waiting notifications come due.
class NetTrackerTest : public ::testing::Test {
protected:
    // RecordedEvents is static and shared between tests, so what an earlier test left there has to
    // go.
    void SetUp() override { RecordedEvents::clear(); }
    // Some tests make no tracker or have already dropped theirs, hence the check. The stop runs on
    // the tracker's queue, like the other work on it.
    void TearDown() override {
        if (tracker) {
            onQueue([&] { tracker->stop(); });
        }
    }

    void makeTracker(double refreshPeriod = 3600, double statsPeriod = 60) {
        forwarder = std::make_shared<EventForwarder>(&RecordedEvents::onAdapter, &RecordedEvents::onEvent);
        tracker =
            std::make_shared<NetTracker>(forwarder, machine.makeUtils(), refreshPeriod, statsPeriod, 30, 5, clock);
        tracker->start();
        // An empty round trip waits for what start() put on the queue, so the first enumeration is
        // over when a test goes on. A machine has to be set up before this call to be part of it.
        onQueue([] {});
    }
    void onQueue(const std::function<void()>& work) {
        ASSERT_FALSE(platform::dispatch::syncOn(*tracker->queue(), work));
    }
    // Moves the clock and lets the queue run what came due.
    void advance(double value) {
        clock->advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(value)));
        // The first round trip waits for the work that came due, the second for work which that
        // work queued in turn.
        onQueue([] {});
        onQueue([] {});
    }
    // The work passed to onQueue() returns nothing, so the count comes out through the captured
    // variable, which is set by the time onQueue() returns.
    std::size_t pending() {
        std::size_t count = 0;
        onQueue([&] { count = tracker->notifReports().size(); });
        return count;
    }
    // An adapter record has no event type, so 100 stands for it here. Records and events can then
    // be compared in one list, which also checks their order.
    std::vector<net_event_l2_type_t> eventTypes() {
        std::vector<net_event_l2_type_t> types;
        for (const auto& seen : RecordedEvents::seen()) {
            types.push_back(seen.adapterRecord ? 100 : seen.type);
        }
        return types;
    }
    // A wired en0 and a wireless en1 on the network "Home", both with an active link and an IPv4
    // address. Call it before makeTracker(), whose first enumeration then finds both.
    void connectedMachine() {
        machine.addInterface("en0", 2, false, "a4:83:e7:00:00:00");
        machine.addInterface("en1", 3, true, "a4:83:e7:00:00:01");
        machine.writeWifi(FixtureMachine::readFile(testing::fixture("wifi/home-5ghz.json")));
        for (const char* name : {"en0", "en1"}) {
            machine.setLink(name, true);
        }
        machine.setIpv4("en0", {"10.0.0.5"});
        machine.setIpv4("en1", {"192.168.1.20"});
    }

    // Members are destroyed in reverse order, so the tracker goes first and the clock and machine
    // given to it go after it.
    FixtureMachine machine;
    std::shared_ptr<platform::clock::ManualClock> clock = std::make_shared<platform::clock::ManualClock>();
    std::shared_ptr<EventForwarder> forwarder;
    std::shared_ptr<NetTracker> tracker;
};

TEST_F(NetTrackerTest, NotifyTimerFollowsTheEarliestDueNotification) {
    makeTracker();
    LogCapture log;
    const auto t0 = clock->uptime();
    // a is due at 30 s, and the timer is set 0.02 s past that, which gives the 30.02 in the log.
    onQueue([&] { tracker->raiseNotif("a", 17); });
    EXPECT_TRUE(log.contains("Raise notification report for a with flags 17"));
    EXPECT_TRUE(log.contains("Schedule notification processing, remaining 30.02"));
    // b is due at 5 s, earlier than a, so the running timer is moved forward to 5.02.
    onQueue([&] { tracker->raiseNotif("b", 32); });
    EXPECT_TRUE(log.contains("Reschedule notification processing, remaining 5.02"));
    // Marks where the lines of the next raise begin. c is due later than b, so the timer must stay
    // as it is; the search for "chedule" matches both "Schedule" and "Reschedule".
    const auto lines = log.texts().size();
    onQueue([&] { tracker->raiseNotif("c", 16); });
    for (std::size_t i = lines; i < log.texts().size(); ++i) {
        EXPECT_EQ(log.texts()[i].find("chedule notification processing"), std::string::npos) << log.texts()[i];
    }
    // This is the due time of the earliest notification, without the extra 0.02 s after which the
    // timer fires.
    onQueue([&] { EXPECT_EQ(tracker->notifTaskDue(), t0 + 5s); });
    EXPECT_EQ(pending(), 3u);

    // At 5.01 s b is already due, but the timer fires at 5.02. The next step of 0.01 s reaches it,
    // b is handled, and the timer follows the next due time, 30 s.
    advance(5.01);
    EXPECT_EQ(pending(), 3u);
    advance(0.01);
    EXPECT_EQ(pending(), 2u);
    onQueue([&] { EXPECT_EQ(tracker->notifTaskDue(), t0 + 30s); });
    // Brings the clock to 30.02 s, where a and c go together and no timer is left.
    advance(25);
    EXPECT_EQ(pending(), 0u);
    EXPECT_TRUE(log.contains("Stop the notif task since there is no report."));
    onQueue([&] { EXPECT_FALSE(tracker->notifTaskDue()); });
}

// Flags 1 and 2 exclude each other in one notification. For a, 17 already holds 1 (16 + 1), so the
// 2 is queued behind it as a second notification. For b, 8 holds neither, so the 2 is merged in
// and gives 10.
TEST_F(NetTrackerTest, AddOrRemoveMeetingAddOrRemoveQueuesASecondNotification) {
    makeTracker();
    onQueue([&] {
        tracker->raiseNotif("a", 17);
        tracker->raiseNotif("a", 2);
        tracker->raiseNotif("b", 8);
        tracker->raiseNotif("b", 2);
    });
    onQueue([&] {
        const auto& reports = tracker->notifReports();
        ASSERT_EQ(reports.size(), 3u);
        EXPECT_EQ(reports[0].flags(), 17);
        EXPECT_EQ(reports[1].flags(), 2);
        EXPECT_EQ(reports[2].flags(), 10);
    });
}

TEST_F(NetTrackerTest, FirstEnumerationReportsAdaptersAfterTheConnectDelay) {
    connectedMachine();
    makeTracker();
    EXPECT_EQ(pending(), 2u);
    // One step short of 30.02: the notifications are due at 30 s, but the timer has not fired yet.
    advance(30.01);
    EXPECT_EQ(RecordedEvents::count(), 0u);
    advance(0.01);
    // Each adapter's record comes directly before its connected event, en0 first, so seen[1] is
    // the event of en0 and seen[3] that of en1.
    EXPECT_EQ(eventTypes(),
              (std::vector<net_event_l2_type_t>{100, NET_EVENT_L2_CONNECTED, 100, NET_EVENT_L2_CONNECTED}));
    const auto seen = RecordedEvents::seen();
    EXPECT_EQ(seen[0].physicalAddress, "a4:83:e7:00:00:00");
    EXPECT_EQ(seen[1].ipv4, "10.0.0.5");
    EXPECT_EQ(seen[3].ssid, "Home");

    // Statistics of connected adapters: gathered at 60 s, due 5 s later.
    RecordedEvents::clear();
    // The clock stands at 30.02, so this step brings it to 60 exactly and the gather happens
    // there. The notifications it raises are handled 5.02 s later.
    advance(60 - 30.02);
    advance(5.02);
    EXPECT_EQ(eventTypes(), (std::vector<net_event_l2_type_t>{NET_EVENT_L2_STATS, NET_EVENT_L2_STATS}));
    EXPECT_EQ(RecordedEvents::seen()[0].txLinkSpeed, 1000000000u);
}

// An NTP step or a restored machine sets the wall clock back by an hour while the first
// notifications wait: the records come when they are due all the same, and so do the statistics.
TEST_F(NetTrackerTest, AWallClockSteppedBackDelaysNoRecord) {
    connectedMachine();
    makeTracker();
    EXPECT_EQ(pending(), 2u);
    // Only the wall clock moves. Due times kept against it would now lie an hour further off, and
    // the advance below would bring no records.
    clock->stepWallClock(-1h);
    advance(30.02);
    EXPECT_EQ(eventTypes(),
              (std::vector<net_event_l2_type_t>{100, NET_EVENT_L2_CONNECTED, 100, NET_EVENT_L2_CONNECTED}));
    RecordedEvents::clear();
    // Stepped back a second time, so that the gather timer and the statistics notifications are
    // put to the same test.
    clock->stepWallClock(-1h);
    advance(60 - 30.02);
    advance(5.02);
    EXPECT_EQ(eventTypes(), (std::vector<net_event_l2_type_t>{NET_EVENT_L2_STATS, NET_EVENT_L2_STATS}));
}

TEST_F(NetTrackerTest, LinkDropOfAWifiAdapterSendsOneDisconnectedEvent) {
    connectedMachine();
    // With a period of 100 s no gather falls into the first 60.04 s, and the disconnected event
    // can be checked on its own.
    makeTracker(3600, 100);
    advance(30.02);
    RecordedEvents::clear();
    machine.setLink("en1", false);
    tracker->networkEventHandler("en1", NetNotifTypeFlag::ConnectionChange);
    EXPECT_EQ(pending(), 1u);
    // 20 is 16 + 4, so the lost link joins both flags in one notification.
    onQueue([&] { EXPECT_EQ(tracker->notifReports()[0].flags(), 20); });
    advance(30.02);
    EXPECT_EQ(eventTypes(), (std::vector<net_event_l2_type_t>{NET_EVENT_L2_DISCONNECTED}));
    EXPECT_EQ(RecordedEvents::seen()[0].ssid, "Home");

    RecordedEvents::clear();
    // Two steps of 30.02 have passed, so this one ends at 100 s, the first gather. en1 is
    // disconnected by then, and statistics come for en0 alone.
    advance(100 - 60.04);
    advance(5.02);
    EXPECT_EQ(eventTypes(), (std::vector<net_event_l2_type_t>{NET_EVENT_L2_STATS}));
    EXPECT_EQ(RecordedEvents::seen()[0].physicalAddress, "a4:83:e7:00:00:00");
}

TEST_F(NetTrackerTest, AdapterGoneFromTheEnumerationIsDisconnectedAndForgotten) {
    connectedMachine();
    // The long statistics period keeps gathers out of the time this test covers.
    makeTracker(3600, 1000);
    advance(30.02);
    RecordedEvents::clear();
    machine.removeInterface("en0");
    tracker->networkEventHandler("en0", NetNotifTypeFlag::ConnectionChange);
    // Lets the work of the handler run before the clock moves, so that the 30 s wait is counted
    // from now and not from after the advance.
    onQueue([] {});
    advance(30.02);
    EXPECT_EQ(eventTypes(), (std::vector<net_event_l2_type_t>{NET_EVENT_L2_DISCONNECTED}));
    // The saved entry goes once the disconnected event is out. A further wait of 30.02 s below
    // brings no second event for the adapter.
    onQueue([&] { EXPECT_EQ(tracker->savedAdapterDict().count("en0"), 0u); });
    LogCapture log;
    advance(30.02);
    EXPECT_EQ(RecordedEvents::count(), 1u);
}

TEST_F(NetTrackerTest, NewHardwareUnderTheSameNameIsANewAdapter) {
    connectedMachine();
    makeTracker(3600, 1000);
    advance(30.02);
    RecordedEvents::clear();
    // The name stays and the address changes, which is treated as one adapter leaving and another
    // arriving. The old one's disconnected event comes after the first delay; the record and
    // connected event of the new one need a second delay of 30.02 s.
    machine.setAddress("en0", "00:e0:4c:68:00:01");
    tracker->networkEventHandler("en0", NetNotifTypeFlag::ConnectionChange);
    onQueue([] {});
    advance(30.02);
    EXPECT_EQ(eventTypes(), (std::vector<net_event_l2_type_t>{NET_EVENT_L2_DISCONNECTED}));
    advance(30.02);
    EXPECT_EQ(eventTypes(), (std::vector<net_event_l2_type_t>{NET_EVENT_L2_DISCONNECTED, 100, NET_EVENT_L2_CONNECTED}));
    EXPECT_EQ(RecordedEvents::seen()[1].physicalAddress, "00:e0:4c:68:00:01");
}

// Both periods follow the module's rule: 0 is a second, not a gather timer re-armed at once
// without end, and a huge one the longest period, not an overflow into a gather or a refresh at
// once. A refresh is logged at every gather tick while one is due.
TEST_F(NetTrackerTest, AStatisticsOrRefreshPeriodOfZeroGathersEverySecond) {
    LogCapture log;
    makeTracker(0, 0);
    onQueue([] {});
    EXPECT_EQ(log.countOf("Schedule refresh"), 0u) << "gathered before a second had passed";
    // 0.999 s and then 0.001 s approach the first tick from just below, which pins the shortest
    // period at one second.
    advance(0.999);
    EXPECT_EQ(log.countOf("Schedule refresh"), 0u);
    advance(0.001);
    EXPECT_EQ(log.countOf("Schedule refresh"), 1u);
    advance(1);
    EXPECT_EQ(log.countOf("Schedule refresh"), 2u);
}

TEST_F(NetTrackerTest, AHugeStatisticsOrRefreshPeriodNeitherGathersNorRefreshesAtOnce) {
    // A 64-bit count of nanoseconds ends at about 9.2e9 seconds, far below 1e30. "Schedule
    // refresh" needs both a gather tick and a refresh that is due. In the first and third case the
    // ticks come each second but no refresh falls due; in the second a refresh is due but no tick
    // comes.
    const struct {
        double refreshPeriod;
        double statsPeriod;
    } cases[] = {{1e30, 1}, {1, 1e30}, {std::numeric_limits<double>::infinity(), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.refreshPeriod) + " " + ::testing::PrintToString(c.statsPeriod));
        LogCapture log;
        makeTracker(c.refreshPeriod, c.statsPeriod);
        advance(1);
        advance(1);
        EXPECT_EQ(log.countOf("Schedule refresh"), 0u);
        // Each pass ends its own tracker, since TearDown() would stop just the last one. The reset
        // then leaves TearDown() nothing to do.
        onQueue([&] { tracker->stop(); });
        tracker.reset();
    }
}

TEST(NetAdapterEventsByName, ADurationThatIsNotANumberMakesNoSourceAndSaysSo) {
    FixtureMachine machine;
    // The next test registers into the same shared registry, so a repeated registration in one
    // process has to be accepted.
    registerNetworkEventsClasses(ClassRegistry::shared());
    for (const char* name : {"refreshPeriod", "statsPeriod", "connectDelay", "statsDelay"}) {
        SCOPED_TRACE(name);
        ClassArguments arguments;
        arguments.objects["forwarder"] = std::make_shared<EventForwarder>(nullptr, nullptr);
        for (const char* duration : {"refreshPeriod", "statsPeriod", "connectDelay", "statsDelay"}) {
            // With four zeros the source is made, which is checked first. One of them is then
            // replaced by a NaN, so the refusal can only come from that argument. The arguments
            // are built anew for each name, and no NaN carries over to the next pass.
            arguments.numbers[duration] = 0;
        }
        arguments.texts["interfaceRoot"] = machine.net();
        arguments.texts["ipv6ConfRoot"] = machine.conf();
        std::string error;
        EXPECT_TRUE(ClassRegistry::shared().create("NetAdapterEvents", arguments, &error)) << error;
        arguments.numbers[name] = std::numeric_limits<double>::quiet_NaN();
        LogCapture log;
        EXPECT_FALSE(ClassRegistry::shared().create("NetAdapterEvents", arguments, &error));
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_TRUE(log.contains(std::string("\"") + name + "\" is not a number"))
            << ::testing::PrintToString(log.texts());
    }
}

TEST(EventForwarderByName, TakesTypedCallbacksAndMakesNoneForANumberOrAnotherType) {
    registerNetworkEventsClasses(ClassRegistry::shared());
    RecordedEvents::clear();
    ClassArguments arguments;
    arguments.callbacks["adapterCallback"] = &RecordedEvents::onAdapter;
    arguments.callbacks["eventCallback"] = &RecordedEvents::onEvent;
    std::string error;
    auto forwarder =
        std::dynamic_pointer_cast<EventForwarder>(ClassRegistry::shared().create("EventForwarder", arguments, &error));
    ASSERT_TRUE(forwarder) << error;
    NetAdapter adapter("en0");
    // One call for each callback: the count of 2 shows that both typed pointers reach their
    // functions.
    forwarder->createNetAdapterEventFor(adapter);
    forwarder->createNetConnectedEventFor(adapter);
    EXPECT_EQ(RecordedEvents::count(), 2u);

    // A function's address as a number, the form this class once took: no forwarder that would
    // never deliver.
    arguments.callbacks.erase("adapterCallback");
    arguments.numbers["adapterCallback"] =
        static_cast<double>(reinterpret_cast<std::uintptr_t>(&RecordedEvents::onAdapter));
    LogCapture log;
    EXPECT_FALSE(ClassRegistry::shared().create("EventForwarder", arguments, &error));
    EXPECT_EQ(error,
              "EventForwarder: the callback \"adapterCallback\" is given as a setting, not as a callback of "
              "the type the class calls");
    // takeLeveled() also empties the capture, so the size of 1 expected at the end counts the line
    // of the second refusal alone.
    EXPECT_EQ(log.takeLeveled(), (std::vector<std::string>{"4 Error: the callback \"adapterCallback\" is given as a "
                                                           "setting, not as a callback of the type the class calls; "
                                                           "no object is made."}));

    // The number has to go before a callback is set under the same name, or the case would not be
    // about the type. onEvent is a real callback, but of the type that eventCallback takes.
    arguments.numbers.erase("adapterCallback");
    arguments.callbacks["adapterCallback"] = &RecordedEvents::onEvent;
    EXPECT_FALSE(ClassRegistry::shared().create("EventForwarder", arguments, &error));
    EXPECT_EQ(error, "EventForwarder: the callback \"adapterCallback\" is not of the type the class calls");
    EXPECT_EQ(log.takeLeveled().size(), 1u);
}

// The source built on the fixture machine; a host callback stops it.
std::shared_ptr<NetAdapterEvents> gSource;
// Atomic because the callback raises it on the thread that delivers the records while the test
// reads it on its own. The callback is a plain function pointer that cannot capture, hence the
// globals.
std::atomic<int> gAdapterRecords{0};

// Called by the source while it delivers a batch. A stop that waited here for the delivery to end
// would wait for the very call it was made from.
void stopFromCallback(const device_network_adapter_t*) {
    ++gAdapterRecords;
    gSource->stop();
}

// Uses the machine and clock of the fixture but makes no tracker of its own, so TearDown() has
// nothing to stop. Both adapters come due together, so one batch holds two records.
TEST_F(NetTrackerTest, StopFromInsideAHostCallbackStopsTheSourceWithoutWaitingForItself) {
    machine.addInterface("en0", 2, false, "a4:83:e7:00:00:00");
    machine.addInterface("en5", 4, false, "a4:83:e7:00:00:05");
    NetAdapterEventsSetup setup;
    setup.interfaceRoot = machine.net();
    setup.ipv6ConfRoot = machine.conf();
    setup.wifiClient = std::make_shared<platform::wifi::FixtureWifiClient>(machine.wifiPath());
    setup.systemProfilerPath = machine.profiler("airport");
    setup.ioRegistry = machine.registry();
    setup.clock = clock;
    auto forwarder = std::make_shared<EventForwarder>(&stopFromCallback, nullptr);
    // Set back so that the count is right when the test is run more than once in a process.
    gAdapterRecords = 0;
    gSource = std::make_shared<NetAdapterEvents>(forwarder, 3600, 60, 30, 5, setup);
    gSource->start();
    // Waits until the work queued by start() is done, so that both adapters are waiting when the
    // clock moves.
    ASSERT_FALSE(platform::dispatch::syncOn(*gSource->netTracker()->queue(), [] {}));
    clock->advance(30020ms);
    // No timers left on the clock is the sign that the stop has taken effect. The round trip after
    // it lets whatever is still on the queue finish, so the count is final when it is read.
    EXPECT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 0; }));
    ASSERT_FALSE(platform::dispatch::syncOn(*gSource->netTracker()->queue(), [] {}));
    // The second adapter of the same batch reached no callback: the stop dropped them at once.
    EXPECT_EQ(gAdapterRecords, 1);
    // The global would otherwise keep the source alive past the end of this test, after the
    // fixture's machine is gone.
    gSource.reset();
}

}  // namespace
}  // namespace macosnative
