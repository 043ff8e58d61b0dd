/*
 * The library's bounded formatter (Str_Snprintf over its own engine)
 * against the C library's snprintf on the same formats and arguments, in
 * one run: integers, strings, doubles and positional arguments. After
 * Google Benchmark's own table it prints the time of each case relative to
 * the C library's (goal: at most 1.0 on integers and strings, 1.5 on
 * doubles).
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "lib/public/str.h"

namespace {

char gBuffer[256];

#define FORMAT_CASE(name, format, ...)                                                             \
   void name##_Library(benchmark::State &state)                                                    \
   {                                                                                               \
      for (auto _ : state) {                                                                       \
         benchmark::DoNotOptimize(Str_Snprintf(gBuffer, sizeof gBuffer, format, __VA_ARGS__));     \
         benchmark::ClobberMemory();                                                               \
      }                                                                                            \
   }                                                                                               \
   void name##_Glibc(benchmark::State &state)                                                      \
   {                                                                                               \
      for (auto _ : state) {                                                                       \
         benchmark::DoNotOptimize(snprintf(gBuffer, sizeof gBuffer, format, __VA_ARGS__));         \
         benchmark::ClobberMemory();                                                               \
      }                                                                                            \
   }                                                                                               \
   BENCHMARK(name##_Library);                                                                      \
   BENCHMARK(name##_Glibc)

volatile int gInt = -1234567;
volatile unsigned gUnsigned = 4000000000u;
volatile long long gLong = 9876543210123LL;
volatile double gDouble = 3.14159265358979;
volatile double gLarge = 12345678.9;
const char *volatile gText = "client services";

FORMAT_CASE(Integers, "%d %u %x %lld|%08d", gInt, gUnsigned, gUnsigned, gLong, gInt);
FORMAT_CASE(Strings, "%s: %-20s|%.6s|%s", gText, gText, gText, "tail");
FORMAT_CASE(Doubles, "%f %.3e %g", gDouble, gLarge, gDouble);
FORMAT_CASE(FixedDouble, "%.2f", gLarge);
FORMAT_CASE(Positional, "%2$s %1$d %3$s", gInt, gText, "x");
FORMAT_CASE(LogLine, "%04d-%02d-%02dT%02d:%02d:%02d.%03d| %s: %s errno %d.\n", 2026, 12, 15, 19, 40,
            5, 123, "ServiceImplOnNewClient", "accept", 24);

/* Google Benchmark's console table, then each case's time over the C library's. */
class RatioReporter : public benchmark::ConsoleReporter {
 public:
   void
   ReportRuns(const std::vector<Run> &runs) override
   {
      ConsoleReporter::ReportRuns(runs);
      for (const Run &run : runs) {
         /* With repetitions, the median stands for the case. */
         if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") {
            continue;
         }
         std::string name = run.run_name.function_name;
         size_t cut = name.rfind('_');
         if (cut != std::string::npos) {
            times_[name.substr(0, cut)][name.substr(cut + 1)] = run.GetAdjustedCPUTime();
         }
      }
   }

   void
   Finalize() override
   {
      ConsoleReporter::Finalize();
      printf("\n%-14s %14s %14s %8s\n", "case", "library cpu ns", "glibc cpu ns", "ratio");
      for (const auto &[name, pair] : times_) {
         auto library = pair.find("Library");
         auto glibc = pair.find("Glibc");
         if (library == pair.end() || glibc == pair.end()) {
            continue;
         }
         printf("%-14s %14.1f %14.1f %8.2f\n", name.c_str(), library->second, glibc->second,
                library->second / glibc->second);
      }
   }

 private:
   std::map<std::string, std::map<std::string, double>> times_;
};

} // namespace

int
main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   RatioReporter reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   benchmark::Shutdown();
   return 0;
}
