#pragma once
// Checks of a fuzz target: a broken promise of the decoder under test prints what was expected
// and aborts, which the fuzzing engine records as a crash with its input, and which fails the
// replay of the committed corpus under CTest.
//
//   ZV_FUZZ_CHECK(decoded == original, "decode(encode(x)) differs from x");
//
// No state; any thread.

namespace zv::fuzz {

// Prints the failed check and aborts.
[[noreturn]] void CheckFailed(const char* condition, const char* what, const char* file, int line);

}  // namespace zv::fuzz

#define ZV_FUZZ_CHECK(condition, what)                                       \
    do {                                                                     \
        if (!(condition))                                                    \
            ::zv::fuzz::CheckFailed(#condition, (what), __FILE__, __LINE__); \
    } while (false)
