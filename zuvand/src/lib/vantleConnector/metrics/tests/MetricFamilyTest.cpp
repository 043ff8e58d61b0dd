/*
 * Pins down what a gauge family exports, as text and as JSON, and how its flag and its window for
 * the maximum act on the gauges. A test makes a family over a hand-moved clock, gets gauges by
 * label set, sets them and compares the result. The clock stands still unless advanced, so
 * timestamps and the expiry of a maximum come out the same on every run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "src/lib/vantleConnector/metrics/Gauge.h"
#include "src/lib/vantleConnector/metrics/MetricFamily.h"
#include "src/lib/vantleConnector/metrics/MetricManager.h"
#include "src/lib/vantleConnector/metrics/tests/ManualMetricClock.h"

namespace telemetry {
namespace {

using namespace std::chrono_literals;
using Family = MetricFamily<Gauge<long long>>;

// Not a whole second: the trailing 123 shows that exported timestamps keep their milliseconds.
constexpr long long kNowMs = 1'700'000'000'123;

// Starts at kNowMs. Multiplying by 1000us turns the milliseconds into the microseconds the time
// point is built from.
struct ManualClock : testing::ManualMetricClock {
    ManualClock() : ManualMetricClock(MetricTimePoint(kNowMs * 1000us)) {}
};

// maxInterval is the window of the maximum in seconds; with 0 no maximum is kept and a gauge
// exports one line only.
std::shared_ptr<Family> MakeFamily(const ManualClock& clock, std::int64_t maxInterval) {
    return std::make_shared<Family>("QueueDepth", "ipcLib", "items", "items waiting", maxInterval, clock.Clock());
}

// Splits an export into a set of lines, so that tests with several gauges do not depend on the
// order in which the gauges are written.
std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    return lines;
}

// The name goes in as QueueDepth and comes out as queue_depth. The component label follows the
// gauge's own labels, and the last line has no newline after it.
TEST(MetricFamilyTest, TextExportByteForByte) {
    ManualClock clock;
    auto family = MakeFamily(clock, 60);
    family->GetMetric({{"queue", "main"}})->Set(3);
    EXPECT_EQ(family->ToString(false, true),
              "# TYPE queue_depth gauge\n"
              "# UNIT queue_depth items\n"
              "# HELP queue_depth items waiting\n"
              "queue_depth{queue=\"main\", component=\"ipcLib\"} 3\n"
              "queue_depth_max{queue=\"main\", component=\"ipcLib\"} 3");
    EXPECT_EQ(family->ToString(true, false),
              "queue_depth{queue=\"main\", component=\"ipcLib\"} 3 1700000000123\n"
              "queue_depth_max{queue=\"main\", component=\"ipcLib\"} 3 1700000000123");
}

TEST(MetricFamilyTest, OneGaugeWithOnlyTheComponentAndNoFlagsIsOneLine) {
    ManualClock clock;
    auto family = MakeFamily(clock, 0);
    family->GetMetric({})->Set(-42);
    EXPECT_EQ(family->ToString(false, false), "queue_depth{component=\"ipcLib\"} -42");
}

TEST(MetricFamilyTest, EmptyFamilyGivesEmptyTextOrHeaderAlone) {
    ManualClock clock;
    auto family = MakeFamily(clock, 0);
    EXPECT_TRUE(family->Empty());
    EXPECT_EQ(family->ToString(true, false), "");
    EXPECT_EQ(family->ToString(false, true),
              "# TYPE queue_depth gauge\n# UNIT queue_depth items\n# HELP queue_depth items waiting");
    nlohmann::json out = nlohmann::json::array();
    family->ToJson(out);
    EXPECT_EQ(out.dump(), "[]");
}

TEST(MetricFamilyTest, JsonExportByteForByte) {
    ManualClock clock;
    auto family = MakeFamily(clock, 60);
    family->GetMetric({{"queue", "main"}})->Set(5);
    // An element is already in the array, which shows that ToJson appends and leaves earlier
    // content alone.
    nlohmann::json out = nlohmann::json::array({"kept"});
    family->ToJson(out);
    EXPECT_EQ(out.dump(),
              R"(["kept",)"
              R"({"component":"ipcLib","labels":{"component":"ipcLib","queue":"main"},"name":"queue_depth",)"
              R"("timestamp":1700000000123,"type":"gauge","value":5},)"
              R"({"component":"ipcLib","labels":{"component":"ipcLib","queue":"main"},"name":"queue_depth_max",)"
              R"("timestamp":1700000000123,"type":"gauge","value":5}])");
}

TEST(MetricFamilyTest, JsonLabelsKeepTheLaterOfARepeatedKey) {
    ManualClock clock;
    auto family = MakeFamily(clock, 0);
    family->GetMetric({{"component", "mine"}})->Set(1);
    nlohmann::json out = nlohmann::json::array();
    family->ToJson(out);
    ASSERT_EQ(out.size(), 1u);
    // The gauge's own component and the family's share one key. A JSON object holds one value for
    // it, and the family's replaces mine; the text export writes both pairs.
    EXPECT_EQ(out[0]["labels"].dump(), R"({"component":"ipcLib"})");
    EXPECT_EQ(family->ToString(false, false), "queue_depth{component=\"mine\", component=\"ipcLib\"} 1");
}

// Label sets compare as ordered vectors, so the same two pairs swapned name a second gauge with
// its own value.
TEST(MetricFamilyTest, EqualSetsShareAGaugeAndOrderMakesADifferentOne) {
    ManualClock clock;
    auto family = MakeFamily(clock, 0);
    auto a = family->GetMetric({{"x", "1"}, {"y", "2"}});
    EXPECT_EQ(a, family->GetMetric({{"x", "1"}, {"y", "2"}}));
    auto b = family->GetMetric({{"y", "2"}, {"x", "1"}});
    EXPECT_NE(a, b);
    a->Set(1);
    b->Set(2);
    EXPECT_EQ(Lines(family->ToString(false, false)),
              (std::set<std::string>{"queue_depth{x=\"1\", y=\"2\", component=\"ipcLib\"} 1",
                                     "queue_depth{y=\"2\", x=\"1\", component=\"ipcLib\"} 2"}));
}

TEST(MetricFamilyTest, MaxLineLeavesWithTheWindowWhileTheSampleStays) {
    ManualClock clock;
    auto family = MakeFamily(clock, 10);
    auto gauge = family->GetMetric({});
    gauge->Set(9);
    gauge->Set(4);
    EXPECT_EQ(family->ToString(false, false),
              "queue_depth{component=\"ipcLib\"} 4\nqueue_depth_max{component=\"ipcLib\"} 9");
    // Both 9 and 4 are now one microsecond too old for the window, so the _max line goes. The
    // current value does not age.
    clock.Advance(10s + 1us);
    EXPECT_EQ(family->ToString(false, false), "queue_depth{component=\"ipcLib\"} 4");
}

TEST(MetricFamilyTest, DisabledFamilyKeepsValuesButNoMaximumAndNewGaugesTakeItsFlag) {
    ManualClock clock;
    auto family = MakeFamily(clock, 10);
    auto gauge = family->GetMetric({});
    gauge->Set(8);
    family->Enable(false);
    EXPECT_FALSE(family->IsEnabled());
    // The 8 recorded before the switch is no longer reported either, not just values set
    // afterwards.
    EXPECT_EQ(gauge->MaxValue(), std::nullopt);
    gauge->Set(11);
    EXPECT_EQ(gauge->Value(), 11);
    EXPECT_EQ(gauge->MaxValue(), std::nullopt);
    auto later = family->GetMetric({{"k", "v"}});
    later->Set(5);
    EXPECT_EQ(later->MaxValue(), std::nullopt);
    // Exported whatever the flag.
    EXPECT_EQ(Lines(family->ToString(false, false)),
              (std::set<std::string>{"queue_depth{component=\"ipcLib\"} 11",
                                     "queue_depth{k=\"v\", component=\"ipcLib\"} 5"}));
    // The flag also reaches gauges that already exist: later was made while the family was
    // disabled and records 6 once it is enabled.
    family->Enable(true);
    later->Set(6);
    EXPECT_EQ(later->MaxValue(), 6);
}

TEST(MetricFamilyTest, ZeroIntervalNeverKeepsAMaximum) {
    ManualClock clock;
    auto family = MakeFamily(clock, 0);
    auto gauge = family->GetMetric({});
    gauge->Set(3);
    EXPECT_EQ(gauge->MaxValue(), std::nullopt);
    nlohmann::json out = nlohmann::json::array();
    family->ToJson(out);
    // One object is the sample itself; a kept maximum would have added a second one.
    EXPECT_EQ(out.size(), 1u);
}

TEST(MetricFamilyTest, LabelsToStringWritesPairsAsTheyAre) {
    EXPECT_EQ(Family::LabelsToString({}), "{}");
    EXPECT_EQ(Family::LabelsToString({{"a", "x\"y"}, {"b", ""}}), "{a=\"x\"y\", b=\"\"}");
}

TEST(MetricFamilyTest, ManagerKeepsFamiliesInTheOrderAdded) {
    ManualClock clock;
    MetricManager manager;
    auto first = MakeFamily(clock, 0);
    auto second = MakeFamily(clock, 0);
    manager.AddMetricFamily(first);
    manager.AddMetricFamily(second);
    const auto families = manager.Families();
    ASSERT_EQ(families.size(), 2u);
    // Both families have the same content, so only comparing the pointers tells them apart.
    EXPECT_EQ(families[0], first);
    EXPECT_EQ(families[1], second);
}

}  // namespace
}  // namespace telemetry
