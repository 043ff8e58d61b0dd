/*
 * Random bytes, the deterministic generators against their published
 * values, rate conversion, and sleeps that outlast an early wake-up.
 */
#include <signal.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/public/hostinfo.h"
#include "lib/public/random.h"
#include "lib/public/rateconv.h"
#include "lib/public/util.h"
#include "testing/RunInChild.h"

using zv::testing::ChildOutcome;
using zv::testing::RunInChild;

namespace {

// Two fills of 64 random bytes agree with a chance of 1 in 2^512, so equal buffers mean that
// nothing was filled in. A size of 0 has to succeed even without a buffer.
TEST(RandomBytes, FillsTheBuffer)
{
   uint8_t a[64] = {0};
   uint8_t b[64] = {0};
   EXPECT_TRUE(RandomBytesPosix(sizeof a, a));
   EXPECT_TRUE(RandomBytesPosix(sizeof b, b));
   EXPECT_NE(memcmp(a, b, sizeof a), 0);
   EXPECT_TRUE(RandomBytesPosix(0, NULL));
}

TEST(RandomPcg, PublishedSequence)
{
   /* The first outputs of the PCG32 demonstration program (seed 42, sequence 54). */
   RandomPcgStream generator;
   Random_PcgSeed(&generator, 42, 54);
   const uint32_t expected[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330,
                                0x83d2f293, 0xbfa4784b, 0xcbed606e};
   for (uint32_t value : expected) {
      EXPECT_EQ(Random_PcgStreamNext32(&generator), value);
   }
   // Copied by value, so both generators go on from the same state. One 64-bit draw on the first
   // has to equal two 32-bit draws on the second, the earlier one in the high half.
   RandomPcgStream copy = generator;
   uint64_t wide = Random_PcgStreamNext64(&generator);
   EXPECT_EQ(wide >> 32, Random_PcgStreamNext32(&copy));
   EXPECT_EQ(wide & 0xFFFFFFFF, Random_PcgStreamNext32(&copy));

   // This form keeps its whole state in one 64-bit word. Both words start at 1, so the first
   // 32-bit output has to be the high half of the 64-bit one.
   uint64_t state = 1;
   uint64_t again = 1;
   uint32_t first = Random_PcgNext32(&state);
   EXPECT_NE(state, 1u);
   uint64_t pair = Random_PcgNext64(&again);
   EXPECT_EQ(pair >> 32, first) << "same state word, same increment";
}

TEST(RandomMinStd, KnownValues)
{
   EXPECT_EQ(Random_MinStdNext(1), 16807u);
   // Each step multiplies by 16807 modulo 2^31 - 1. Here 16807 * 16807 = 282475249 is still below
   // the modulus, so nothing is taken off.
   EXPECT_EQ(Random_MinStdNext(16807), 282475249u);
   uint32_t seed = 1;
   for (int i = 0; i < 10000; i++) {
      seed = Random_MinStdNext(seed);
   }
   EXPECT_EQ(seed, 1043618065u); /* Park and Miller's check value */
   // The largest seed is the modulus minus 1, so it acts as -1 and the result is 2147483647 -
   // 16807 = 2147466840. The product needs more than 32 bits, hence the ULL.
   EXPECT_EQ(Random_MinStdNext(2147483646),
             static_cast<uint32_t>(2147483646ULL * 16807 % 2147483647));
}

TEST(RandomTwisted, SeedsFromThePublishedWords)
{
   // Seed 0 leaves the built-in words as they are, so they can be compared directly. The two
   // indexes start at 24 and 6.
   RandomTwistedState *zero = Random_TwistedSeed(0);
   EXPECT_EQ(zero->words[0], 0x95f24dabu);
   EXPECT_EQ(zero->words[24], 0xa6b7aadbu);
   EXPECT_EQ(zero->i, 24u);
   EXPECT_EQ(zero->j, 6u);
   /* The first step rewrites word 0 from words 0 and 7. */
   uint32_t x = 0x95f24dab;
   // Word 0 is shifted right by one and combined with word 7. Its low bit is set, as it ends in
   // hexadecimal b, so the constant is mixed in too.
   uint32_t y = (x >> 1) ^ 0xbf456141u ^ ((x & 1) ? 0x8EBFD028u : 0);
   uint32_t tempered = y ^ ((y << 7) & 0x2B5B2500u);
   tempered ^= (tempered << 15) & 0xDB8B0000u;
   tempered ^= tempered >> 16;
   EXPECT_EQ(Random_TwistedNext(zero), tempered);
   // The table keeps the value from before the tempering; the tempered one is just handed out.
   EXPECT_EQ(zero->words[0], y);

   RandomTwistedState *other = Random_TwistedSeed(12345);
   // The seed is mixed into the words by exclusive or.
   EXPECT_EQ(other->words[3], 0xaf3ec239u ^ 12345u);
   // 100 steps pass through the 25 words four times, so both indexes have to wrap and not run past
   // the table.
   for (int i = 0; i < 100; i++) {
      Random_TwistedNext(other);
   }
   EXPECT_LT(other->i, 25u);
   EXPECT_LT(other->j, 25u);
   free(zero);
   free(other);
   // Bit 40 lies outside the low 32 bits, so a test that narrowed the value first would call it
   // zero.
   EXPECT_TRUE(Random_IsNonZero(1ULL << 40));
   EXPECT_FALSE(Random_IsNonZero(0));
}

TEST(RateConv, ConvertsWithinOneUnit)
{
   RateConv_Params params;
   ASSERT_TRUE(RateConv_Init(1000000000, 24000000, &params));
   EXPECT_NEAR(static_cast<double>(RateConv_Apply(&params, 1000000000)), 24000000.0, 1.0);
   EXPECT_NEAR(static_cast<double>(RateConv_Apply(&params, 123456789012ULL)),
               123456789012.0 * 0.024, 2.0);
   // Ratios of 2^40 and 2^-40 are both refused, one as too large and the other as too small.
   EXPECT_FALSE(RateConv_Init(1, 1ULL << 40, &params));
   EXPECT_FALSE(RateConv_Init(1ULL << 40, 1, &params));
   EXPECT_FALSE(RateConv_Init(0, 24000000, &params)) << "no ratio from a zero input rate";
   EXPECT_FALSE(RateConv_Init(0, 0, &params));
   ASSERT_TRUE(RateConv_Init(1, 1, &params));
   EXPECT_EQ(RateConv_Apply(&params, 987654321), 987654321u);

   /* A ratio just below 1 whose mantissa rounds up to 2^32. */
   ASSERT_TRUE(RateConv_Init(1ULL << 40, (1ULL << 40) - 1, &params));
   EXPECT_NEAR(static_cast<double>(RateConv_Apply(&params, 1ULL << 40)),
               static_cast<double>((1ULL << 40) - 1), 2.0);

   // The input 5000 is tied to the output 100, at rates of 1000 and 3000. An input of 6000 is 1000
   // further on, which adds 3000 and gives 3100.
   ASSERT_TRUE(RateConv_ComputeWithOffset(1000, 5000, 3000, 100, &params));
   EXPECT_EQ(RateConv_Apply(&params, 5000), 100u);
   EXPECT_EQ(RateConv_Apply(&params, 6000), 3100u);
}

TEST(RateConv, DumpLines)
{
   ChildOutcome outcome = RunInChild([] {
      // Multiplier 3, shift 1 and offset -7. The plain dump leaves the offset out even when it is
      // set; the other one adds it at the end.
      RateConv_Params params = {3, 1, -7};
      RateConv_Dump("tsc", 100, 200, &params);
      RateConv_DumpWithOffset("tsc", 100, 5, 200, 9, &params);
   });
   EXPECT_THAT(outcome.output, ::testing::HasSubstr("| tsc 100Hz -> 200Hz\n"));
   EXPECT_THAT(outcome.output, ::testing::HasSubstr("| tsc ((x * 3) >> 1)\n"));
   EXPECT_THAT(outcome.output, ::testing::HasSubstr("| tsc 5 @ 100Hz -> 9 @ 200Hz\n"));
   EXPECT_THAT(outcome.output, ::testing::HasSubstr("| tsc ((x * 3) >> 1) + -7\n"));
}

// Written by a signal handler and read by the test, which is what this type is meant for.
volatile sig_atomic_t gAlarms = 0;

void
CountAlarm(int)
{
   gAlarms = gAlarms + 1;
}

TEST(UtilSleep, OutlastsAnEarlyWakeUp)
{
   struct sigaction action = {};
   action.sa_handler = CountAlarm;
   struct sigaction saved;
   ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0); /* no SA_RESTART: usleep returns early */
   struct itimerval timer = {};
   // The alarm comes after 20 ms of a 120 ms sleep. The interval stays zero, so it fires once, and
   // the sleep then has to make up the remaining time.
   timer.it_value.tv_usec = 20000;
   gAlarms = 0;
   uint64_t start = Hostinfo_SystemTimerUS();
   ASSERT_EQ(setitimer(ITIMER_REAL, &timer, NULL), 0);
   Util_Usleep(120000);
   uint64_t elapsed = Hostinfo_SystemTimerUS() - start;
   // Puts the earlier handler back before the checks, so the next test does not inherit this one.
   sigaction(SIGALRM, &saved, NULL);
   EXPECT_EQ(gAlarms, 1);
   EXPECT_GE(elapsed, 120000u);
   /* The microsecond timer is the nanosecond one in other units: read between two of its readings.
    */
   uint64_t before = Hostinfo_SystemTimerNS();
   uint64_t micro = Hostinfo_SystemTimerUS();
   uint64_t after = Hostinfo_SystemTimerNS();
   // Division rounds down but keeps the order: a first reading of 5999 ns gives 5, and the
   // microsecond reading after it cannot be below that.
   EXPECT_LE(before / 1000, micro);
   EXPECT_LE(micro, after / 1000);
}

} // namespace
