/*
 * Thread names and signal nesting are per thread.
 */
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/public/thread.h"

namespace {

// Checks names and signal nesting from short-lived workers, which begin with no name set, and from
// the test's own thread. Workers store what they saw in captured locals, read only after join.
// Names set on the test's thread outlast a test, so that thread clears its name again.
TEST(ThreadName, DefaultsToHostAndTheThreadId)
{
   std::string seen;
   uint64_t id = 0;
   std::thread worker([&] {
      id = Thread_NumericId();
      seen = Thread_CurrentName();
   });
   worker.join();
   EXPECT_EQ(seen, "host-" + std::to_string(id));
   EXPECT_NE(id, Thread_NumericId());
}

TEST(ThreadName, SetCutsAndStaysOnItsThread)
{
   std::string seen;
   std::thread worker([&] {
      Thread_NameSet("0123456789012345678901234567890123456789");
      seen = Thread_CurrentName();
   });
   worker.join();
   // The 40 characters are cut to 31, leaving the last of the 32 buffer bytes for the terminator.
   EXPECT_EQ(seen, "0123456789012345678901234567890");

   Thread_NameSetWithId("worker");
   EXPECT_EQ(std::string(Thread_CurrentName()), "worker-" + std::to_string(Thread_NumericId()));
   EXPECT_STREQ(Thread_NameClear(), "");
   // Clearing leaves the name empty, so the next query builds the default again.
   EXPECT_EQ(std::string(Thread_CurrentName()), "host-" + std::to_string(Thread_NumericId()));
   EXPECT_TRUE(pthread_equal(Thread_Self(), pthread_self()));
}

TEST(ThreadSignal, NestingCounts)
{
   EXPECT_FALSE(Thread_InSignal());
   Thread_SignalNesting(TRUE);
   Thread_SignalNesting(TRUE);
   Thread_SignalNesting(FALSE);
   // Two entries and one exit leave a count of 1, still inside a signal.
   EXPECT_TRUE(Thread_InSignal());
   Thread_SignalNesting(FALSE);
   EXPECT_FALSE(Thread_InSignal());
}

} // namespace
