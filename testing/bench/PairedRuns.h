// Runs a benchmark program's cases so that a pair (our code and its peer, or our code and the
// bare system calls) can be compared on a loaded machine, and prints each pair's ratio.
//
// Two cases run seconds apart on a busy machine drift apart on their own. So unless the command
// line says otherwise, every case is repeated and the repetitions of all cases run in a random
// interleaving: what the machine does in the meantime falls on both sides of a pair alike. The
// ratio is taken between the medians of the repetitions.
//
//     int main(int argc, char** argv) {
//         return zv::bench::RunPaired(argc, argv, {
//             {"64 B round trip", "BM_RoundTrip_Ipclib/64/real_time",
//              "BM_RoundTrip_RawSocket/64/real_time", zv::bench::AtMost(1.5)},
//             {"64 KiB throughput", "BM_Throughput_Ipclib/65536/real_time",
//              "BM_Throughput_RawSocket/65536/real_time", zv::bench::AtLeast(0.75),
//              "bytes_per_second"},
//         });
//     }
//
// A pair names its cases as the console shows them. Without a counter it compares the real time
// of one iteration (lower is better); with one it compares that counter, a rate such as
// "bytes_per_second" or one the case sets itself.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zv::bench {

// The bound a pair's ratio (ours / peer) is held to.
struct Goal {
    enum class Sense { AtMost, AtLeast };
    Sense sense = Sense::AtMost;
    double ratio = 0.0;  // 0: no goal, the ratio is reported only

    bool metBy(double measured) const { return sense == Sense::AtMost ? measured <= ratio : measured >= ratio; }
};

inline Goal AtMost(double ratio) {
    return {Goal::Sense::AtMost, ratio};
}
inline Goal AtLeast(double ratio) {
    return {Goal::Sense::AtLeast, ratio};
}

struct Pair {
    Pair(std::string label, std::string ours, std::string peer, Goal goal = {}, std::string counter = {})
        : label(std::move(label)),
          ours(std::move(ours)),
          peer(std::move(peer)),
          goal(goal),
          counter(std::move(counter)) {}

    std::string label;
    std::string ours;
    std::string peer;
    Goal goal;
    std::string counter;  // empty: real time per iteration
};

// The defaults of a run: repetitions in a random interleaving, and only their aggregates on the
// console.
std::vector<std::string> DefaultArguments(int repetitions = 5);

// Those of the defaults the command line does not set itself: a count of repetitions keeps the
// interleaving and the aggregates, which only an option of their own turns off.
std::vector<std::string> MissingDefaults(const std::vector<std::string>& commandLine);

// Initialises Google Benchmark with the defaults above (for options the command line does not
// set), runs the selected cases, prints the table of pairs with the machine's load and returns
// the program's exit status.
int RunPaired(int argc, char** argv, const std::vector<Pair>& pairs);

}  // namespace zv::bench
