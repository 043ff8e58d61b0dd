/*
 * I/O vectors, fixed-point logarithms and the option-table front end.
 */
#include <getopt.h>
#include <sys/uio.h>

#include <cmath>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/public/fixedPoint.h"
#include "lib/public/iovector.h"
#include "lib/public/util.h"
#include "testing/RunInChild.h"

using zv::testing::ChildOutcome;
using zv::testing::RunInChild;

namespace {

TEST(IOVector, GatherAndScatter)
{
   char a[] = "abc";
   char b[] = "defgh";
   struct iovec vectors[2] = {{a, 3}, {b, 5}};
   char flat[16] = {0};
   // The limit of 6 falls inside the second vector: 3 bytes come from the first and 3 of its 5
   // from the second. The zeroed buffer supplies the terminator.
   IOVector_CopyToBuffer(vectors, 2, flat, 6);
   EXPECT_STREQ(flat, "abcdef");
   memset(flat, 0, sizeof flat);
   // The buffer is larger than the 8 bytes on offer, so the copy ends with the vectors.
   IOVector_CopyToBuffer(vectors, 2, flat, sizeof flat);
   EXPECT_STREQ(flat, "abcdefgh");
   IOVector_CopyToBuffer(vectors, 0, flat, sizeof flat);

   IOVector_CopyFromBuffer("XYZW", 4, vectors, 2);
   // Three bytes fill the first vector and the fourth goes to the start of the second, whose other
   // bytes stay.
   EXPECT_STREQ(a, "XYZ");
   EXPECT_STREQ(b, "Wefgh");

   ChildOutcome outcome = RunInChild([&vectors] { IOVector_CopyFromBuffer(NULL, 1, vectors, 2); });
   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(outcome.output,
               ::testing::MatchesRegex(".*VERIFY lib/misc/iovector:[0-9]+ bugNr=29009\n"));
}

TEST(FixedPoint, Logarithms)
{
   int32_t numerator;
   uint32_t denominator;
   FixedPoint_Log10(1, &numerator, &denominator);
   EXPECT_EQ(numerator, 0);
   EXPECT_EQ(denominator, 217705u);
   FixedPoint_Log10(10, &numerator, &denominator);
   // The logarithm is numerator over denominator, so equal values mean 1. For 1000 the exact
   // numerator would be 3 * 217705 = 653115; the approximation gives 2 more.
   EXPECT_EQ(numerator, 217705);
   FixedPoint_Log10(1000, &numerator, &denominator);
   EXPECT_EQ(numerator, 653117);
   // Zero has no logarithm; the answer is fixed at -65536 / 65536 = -1.
   FixedPoint_Log2(0, &numerator, &denominator);
   EXPECT_EQ(numerator, -65536);
   EXPECT_EQ(denominator, 0x10000u);
   FixedPoint_Log2(1024, &numerator, &denominator);
   EXPECT_EQ(numerator, 10 * 65536);
   for (uint64_t x : {3ULL, 300ULL, 123456789ULL, 0xFFFFFFFFFFFFFFFFULL}) {
      FixedPoint_Log2(x, &numerator, &denominator);
      EXPECT_NEAR(static_cast<double>(numerator) / denominator, std::log2(static_cast<double>(x)),
                  0.006) /* the top table entry is not interpolated */
         << x;
   }
}

TEST(UtilGetoptFromTable, BuildsShortAndLongOptions)
{
   int flag = 0;
   // The row with a flag pointer makes getopt return 0 and store 7 there. The row without a name
   // gives a short option alone, and the all-zero row ends the table.
   const struct option table[] = {
      {"verbose", no_argument, NULL, 'v'},
      {"file", required_argument, NULL, 'f'},
      {"level", optional_argument, NULL, 'l'},
      {"quiet", no_argument, &flag, 7},
      {NULL, 0, NULL, 'x'},
      {NULL, 0, NULL, 0},
   };
   char program[] = "prog";
   char a1[] = "-v";
   char a2[] = "--file=name";
   char a3[] = "-lhigh";
   char a4[] = "--quiet";
   char a5[] = "-x";
   char a6[] = "-y";
   char *argv[] = {program, a1, a2, a3, a4, a5, a6, NULL};
   int argc = 7;
   std::string seen;
   // With glibc, 0 restarts the scan from scratch, whatever an earlier parse left behind. Clearing
   // opterr keeps the unknown -y from printing a message.
   optind = 0;
   opterr = 0;
   int c;
   while ((c = Util_GetoptFromTable(argc, argv, table, 0, TRUE)) != -1) {
      // A return of 0 would put an unprintable character in the text, so it is noted as the digit.
      // The unknown option adds the final question mark.
      seen += static_cast<char>(c == 0 ? '0' : c);
      if (c == 'f' || c == 'l') {
         seen += std::string("=") + optarg;
      }
   }
   EXPECT_EQ(seen, "vf=namel=high0x?");
   EXPECT_EQ(flag, 7);
}

} // namespace
