/*
 * Table test of MissingDefaults: each row pairs a benchmark command line with the flags expected
 * to be added to it. The parameterised test compares the two lists whole, so the order of the
 * added flags counts as well as their presence.
 */
#include "testing/bench/PairedRuns.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zv::bench {
namespace {

// The defaults in the order the rows expect them: repetitions, interleaving, aggregates.
const std::string kRepetitions = "--benchmark_repetitions=5";
const std::string kInterleaving = "--benchmark_enable_random_interleaving=true";
const std::string kAggregates = "--benchmark_display_aggregates_only=true";

struct DefaultsCase {
    const char* name;
    std::vector<std::string> commandLine;
    std::vector<std::string> added;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the raw struct.
void PrintTo(const DefaultsCase& defaults, std::ostream* out) {
    *out << defaults.name;
}

class PairedRunsDefaults : public ::testing::TestWithParam<DefaultsCase> {};

TEST_P(PairedRunsDefaults, AddEachDefaultTheCommandLineDoesNotSet) {
    EXPECT_EQ(MissingDefaults(GetParam().commandLine), GetParam().added);
}

// A flag counts as set whatever its value: "=1", "=false" and the bare flag each suppress their
// own default and no other. The whole flag name has to match, so "--benchmark_repetitions_extra=2"
// still gets all three defaults. The row names become part of the test names, so they must be
// unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, PairedRunsDefaults,
    ::testing::Values(
        DefaultsCase{"Empty", {}, {kRepetitions, kInterleaving, kAggregates}},
        DefaultsCase{"OnlyAFilter", {"--benchmark_filter=Ipc"}, {kRepetitions, kInterleaving, kAggregates}},
        DefaultsCase{"ACountKeepsTheInterleaving", {"--benchmark_repetitions=9"}, {kInterleaving, kAggregates}},
        DefaultsCase{"ASingleRunKeepsTheInterleaving", {"--benchmark_repetitions=1"}, {kInterleaving, kAggregates}},
        DefaultsCase{"InterleavingOff", {"--benchmark_enable_random_interleaving=false"}, {kRepetitions, kAggregates}},
        DefaultsCase{
            "InterleavingAsABareFlag", {"--benchmark_enable_random_interleaving"}, {kRepetitions, kAggregates}},
        DefaultsCase{"EveryRepetitionShown",
                     {"--benchmark_repetitions=3", "--benchmark_display_aggregates_only=false"},
                     {kInterleaving}},
        DefaultsCase{"AnotherFlagSharingAPrefix",
                     {"--benchmark_repetitions_extra=2"},
                     {kRepetitions, kInterleaving, kAggregates}},
        DefaultsCase{"AllSet",
                     {"--benchmark_repetitions=2", "--benchmark_enable_random_interleaving=false",
                      "--benchmark_display_aggregates_only=false"},
                     {}}),
    [](const ::testing::TestParamInfo<DefaultsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv::bench
