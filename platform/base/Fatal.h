#pragma once
// The one way a program of this tree stops on what it cannot report as a value: a broken
// invariant, misuse that leaves an object unusable, a failure nothing can recover from. The report
// names the file and line of the check itself, taken at the call through the compiler's builtins,
// so a stop reads where it happened and never where a helper of the check sits.
//
//   ZV_CHECK(size <= m_remaining);  // "<file>:113: check failed: size <= m_remaining"
//   if (count_ == 0)
//       fatalMisuse("dispatch", "group left more often than entered");
//       // "<file>:15: dispatch: fatal misuse: group left more often than entered"
//
// The report goes to standard error and the process aborts. A program that keeps its last words
// elsewhere (the client services library writes them to its log and exits with 1) passes its own
// LastWords, which ends the process itself.

namespace platform::base {

// Writes the report of a stop where the program keeps it and ends the process.
using LastWords = void (*)(const char* what, const char* file, int line);

[[noreturn]] void fatal(const char* what, const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                        LastWords lastWords = nullptr);
// A call in a state the object forbids and cannot recover from, reported by `component`.
[[noreturn]] void fatalMisuse(const char* component, const char* what, const char* file = __builtin_FILE(),
                              int line = __builtin_LINE());
// A resource the process cannot go on without is not to be had.
[[noreturn]] void fatalFailure(const char* component, const char* what, const char* file = __builtin_FILE(),
                               int line = __builtin_LINE());

}  // namespace platform::base

// Stays on in every build: a check that fails means going on would corrupt state.
#define ZV_CHECK(condition) ((condition) ? (void)0 : ::platform::base::fatal("check failed: " #condition))
