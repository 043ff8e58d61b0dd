// The table of pairs is built from the median of each case's repetitions (or from its one run
// when the command line asks for a single repetition), as the console reporter passes them on.
#include "testing/bench/PairedRuns.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <thread>

#include <benchmark/benchmark.h>

namespace zv::bench {
namespace {

// One case's figures: real time of one iteration in seconds, whatever unit the case reports in,
// and its counters by name.
struct Measured {
    double realSeconds = 0.0;
    std::map<std::string, double> counters;
};

// Passes the runs on to the normal console output, then keeps the figures by case name so that
// printTable can look the pairs up once the run is over.
class MedianCollector final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the library reports other aggregates too, such as mean and stddev,
            // which are passed over here; so are the repetitions themselves, which carry a
            // repetitions count above 1.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single)
                continue;
            // run_name leaves out the aggregate's suffix, so a median is filed under the plain
            // name a Pair gives.
            Measured& measured = m_measured[run.run_name.str()];
            // The adjusted time is per iteration in the run's own unit: 250 in nanoseconds,
            // divided by 1e9, is 2.5e-7 s.
            measured.realSeconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            for (const auto& [name, counter] : run.counters)
                measured.counters[name] = counter.value;
        }
    }

    std::optional<double> value(const std::string& name, const std::string& counter) const {
        const auto found = m_measured.find(name);
        if (found == m_measured.end())
            return std::nullopt;
        if (counter.empty())
            return found->second.realSeconds;
        const auto value = found->second.counters.find(counter);
        if (value == found->second.counters.end())
            return std::nullopt;
        return value->second;
    }

private:
    std::map<std::string, Measured> m_measured;
};

bool sets(const std::vector<std::string>& commandLine, std::string_view option) {
    for (const std::string& argument : commandLine) {
        // The '=' test keeps a longer option that merely begins the same from matching; the bare
        // option without a value counts as set too.
        if (argument == option || (argument.starts_with(option) && argument[option.size()] == '='))
            return true;
    }
    return false;
}

std::string describe(const Goal& goal) {
    if (goal.ratio <= 0.0)
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%s %.2f", goal.sense == Goal::Sense::AtMost ? "<=" : ">=", goal.ratio);
    return text;
}

void printTable(const MedianCollector& collected, const std::vector<Pair>& pairs) {
    double load[3] = {0, 0, 0};
    const int loads = ::getloadavg(load, 3);
    std::printf("\nours/peer from the medians; load %.1f %.1f %.1f on %u processors\n", loads > 0 ? load[0] : 0.0,
                loads > 1 ? load[1] : 0.0, loads > 2 ? load[2] : 0.0, std::thread::hardware_concurrency());
    std::printf("%-48s %10s %8s  %s\n", "pair", "ours/peer", "goal", "");
    for (const Pair& pair : pairs) {
        const auto ours = collected.value(pair.ours, pair.counter);
        const auto peer = collected.value(pair.peer, pair.counter);
        // A misspelt or filtered-out case, an unknown counter and a zero peer, which cannot be
        // divided by, all end up here.
        if (!ours || !peer || *peer == 0.0) {
            std::printf("%-48s %10s %8s  (not run)\n", pair.label.c_str(), "-", describe(pair.goal).c_str());
            continue;
        }
        const double ratio = *ours / *peer;
        const char* verdict = pair.goal.ratio <= 0.0 ? "" : (pair.goal.metBy(ratio) ? "met" : "NOT MET");
        std::printf("%-48s %10.2f %8s  %s\n", pair.label.c_str(), ratio, describe(pair.goal).c_str(), verdict);
    }
}

}  // namespace

std::vector<std::string> DefaultArguments(int repetitions) {
    return {"--benchmark_repetitions=" + std::to_string(repetitions), "--benchmark_enable_random_interleaving=true",
            "--benchmark_display_aggregates_only=true"};
}

std::vector<std::string> MissingDefaults(const std::vector<std::string>& commandLine) {
    std::vector<std::string> missing;
    for (std::string& argument : DefaultArguments()) {
        // Only the part before '=' is compared, so --benchmark_repetitions=1 on the command line
        // drops the default of 5 and keeps the other two.
        if (!sets(commandLine, std::string_view(argument).substr(0, argument.find('='))))
            missing.push_back(std::move(argument));
    }
    return missing;
}

int RunPaired(int argc, char** argv, const std::vector<Pair>& pairs) {
    std::vector<std::string> extra = MissingDefaults(std::vector<std::string>(argv + 1, argv + argc));
    std::vector<char*> arguments(argv, argv + argc);
    // `arguments` holds pointers into these strings, so `extra` must stay alive and unchanged
    // while they are in use.
    for (std::string& argument : extra)
        arguments.push_back(argument.data());
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);

    benchmark::Initialize(&count, arguments.data());
    // Initialize takes out the options it knows and lowers count; anything left beyond the
    // program's name is an error.
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 2;
    MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    // A missed goal shows in the table but leaves the exit status at 0.
    printTable(collector, pairs);
    benchmark::Shutdown();
    return 0;
}

}  // namespace zv::bench
