/*
 * Runs each kind of stop in a child process and matches what it prints and how it ends, since a
 * stop would take the test program down with it. The expected text is a regular expression built
 * from the line of the statement under test. The last test needs no child: it watches a
 * destruction count across the end of a scope.
 */
#include "platform/base/Fatal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/base/NoDestructor.h"

namespace platform::base {
namespace {

// The text a stop reports for a check at `line` of this file.
std::string ReportAt(int line, const std::string& text) {
    // The dot is escaped because the death test searches for a regular expression; the path before
    // the file name is left unmatched.
    return "FatalTest\\.cpp:" + std::to_string(line) + ": " + text;
}

TEST(FatalTest, EveryKindOfStopReportsTheFileAndLineOfTheCheckItself) {
    // This style runs the test program afresh for the child, which is then not a fork taken while
    // other threads hold locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int remaining = 1;
    // Each statement stands on the line after its `line`.
    int line = __LINE__ + 1;
    EXPECT_DEATH(ZV_CHECK(remaining == 2), ReportAt(line, "check failed: remaining == 2"));
    line = __LINE__ + 1;
    EXPECT_DEATH(fatalMisuse("queue", "resumed too often"), ReportAt(line, "queue: fatal misuse: resumed too often"));
    line = __LINE__ + 1;
    EXPECT_DEATH(fatalFailure("pool", "no thread at all"), ReportAt(line, "pool: fatal: no thread at all"));
    line = __LINE__ + 1;
    EXPECT_DEATH(fatal("framing state broken"), ReportAt(line, "framing state broken"));
}

TEST(FatalTest, AHoldingCheckGoesOn) {
    int value = 3;
    ZV_CHECK(value == 3);
    EXPECT_EQ(value, 3);
}

void ExitWithOne(const char* what, const char* file, int line) {
    std::printf("last words: %s at %s:%d\n", what, file, line);
    std::fflush(stdout);
    _exit(1);
}

TEST(FatalTest, AProgramsOwnLastWordsEndTheProcessItsWay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code is matched too: an abort would end the child by a signal and fail
    // ExitedWithCode(1).
    EXPECT_EXIT(
        {
            // The child's stdout is the death test's stderr for the match.
            dup2(STDERR_FILENO, STDOUT_FILENO);
            fatal("VERIFY lib/misc/dynbuf:88", "lib/misc/dynbuf.cpp", 88, ExitWithOne);
        },
        ::testing::ExitedWithCode(1), "last words: VERIFY lib/misc/dynbuf:88 at lib/misc/dynbuf.cpp:88");
}

void ReturnWithoutEnding(const char*, const char*, int) {}

// The callback returns at once, so control falls through to the default report and the abort.
TEST(FatalTest, LastWordsThatComeBackStillEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(fatal("state broken", "Here.cpp", 7, ReturnWithoutEnding), "Here\\.cpp:7: state broken");
}

TEST(NoDestructorTest, TheObjectOutlivesItsOwnerAndIsNeverDestroyed) {
    struct CountsDestructions {
        explicit CountsDestructions(int* count) : m_count(count) {}
        ~CountsDestructions() { ++*m_count; }
        int* m_count;
    };
    int destroyed = 0;
    {
        NoDestructor<CountsDestructions> kept(&destroyed);
        EXPECT_EQ(kept->m_count, &destroyed);
        EXPECT_EQ((*kept).m_count, kept.get()->m_count);
    }
    // Leaving the scope ended the wrapper, whose storage is plain bytes, so the count stays 0.
    EXPECT_EQ(destroyed, 0);
}

}  // namespace
}  // namespace platform::base
