/*
 * The library's bounded formatter (Str_Snprintf over its own engine)
 * against the C library's snprintf on the same formats and arguments, in
 * one run: integers, strings, doubles and positional arguments. The cases'
 * repetitions run interleaved, and the program ends with each case's time
 * relative to the C library's (goal: at most 1.0 on integers and strings,
 * 1.5 on doubles).
 */
#include <benchmark/benchmark.h>

#include <cstdio>

#include "lib/public/str.h"
#include "testing/bench/PairedRuns.h"

namespace {

// Both halves of each pair write into this buffer with the same bound. The longest text, that of
// LogLine, is 66 characters, so no case measures truncation.
char gBuffer[256];

// Defines and registers two benchmarks that differ only in the function called. DoNotOptimize
// keeps the returned length alive and ClobberMemory makes the bytes in gBuffer count as used, so
// the compiler cannot drop the formatting. The last BENCHMARK has no semicolon because the line
// that uses the macro supplies it.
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

// Volatile arguments are loaded again in each iteration, so the compiler cannot work out the text
// from known values ahead of the run.
volatile int gInt = -1234567;
volatile unsigned gUnsigned = 4000000000u;
volatile long long gLong = 9876543210123LL;
volatile double gDouble = 3.14159265358979;
volatile double gLarge = 12345678.9;
// The pointer itself is volatile, not the characters it points to, so it can be passed as a plain
// const char * without a cast.
const char *volatile gText = "client services";

// The eight characters of -1234567 already fill %08d, so no zero is added; 4000000000 needs the
// full unsigned range and prints as ee6b2800 in hexadecimal.
FORMAT_CASE(Integers, "%d %u %x %lld|%08d", gInt, gUnsigned, gUnsigned, gLong, gInt);
// The text has 15 characters: %-20s adds five spaces after it and %.6s cuts it to "client".
FORMAT_CASE(Strings, "%s: %-20s|%.6s|%s", gText, gText, gText, "tail");
FORMAT_CASE(Doubles, "%f %.3e %g", gDouble, gLarge, gDouble);
FORMAT_CASE(FixedDouble, "%.2f", gLarge);
// The output starts with the second argument, "client services -1234567 x", so a formatter cannot
// simply consume its arguments in the order of the conversions.
FORMAT_CASE(Positional, "%2$s %1$d %3$s", gInt, gText, "x");
FORMAT_CASE(LogLine, "%04d-%02d-%02dT%02d:%02d:%02d.%03d| %s: %s errno %d.\n", 2026, 12, 15, 19, 40,
            5, 123, "ServiceImplOnNewClient", "accept", 24);

} // namespace

int
main(int argc, char **argv)
{
   using zv::bench::AtMost;

   // The strings must equal the names FORMAT_CASE builds, so a renamed or added case needs its row
   // changed here too. Each row puts the library's case first and the C library's second, which
   // makes a ratio below 1.0 mean that the library is faster.
   return zv::bench::RunPaired(
      argc, argv,
      {
         {"integers / glibc", "Integers_Library", "Integers_Glibc", AtMost(1.0)},
         {"strings / glibc", "Strings_Library", "Strings_Glibc", AtMost(1.0)},
         {"doubles / glibc", "Doubles_Library", "Doubles_Glibc", AtMost(1.5)},
         {"fixed-point double / glibc", "FixedDouble_Library", "FixedDouble_Glibc", AtMost(1.5)},
         {"positional integer and strings / glibc", "Positional_Library", "Positional_Glibc",
          AtMost(1.0)},
         {"log line of integers and strings / glibc", "LogLine_Library", "LogLine_Glibc",
          AtMost(1.0)},
      });
}
