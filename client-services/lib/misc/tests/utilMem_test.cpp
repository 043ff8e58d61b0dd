/*
 * Safe allocators (their fatal texts, in a child), copies and the
 * comparisons that count every difference.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/misc/tests/allocationLimits.h"
#include "lib/public/util.h"
#include "testing/RunInChild.h"

using zv::testing::ChildOutcome;
using zv::testing::RunInChild;

namespace {

using ::testing::EndsWith;

// Covers the Util allocators, copies and comparisons. A failed allocation ends the process, so
// those cases run in a child and are judged by its exit code and the end of its output; the rest
// run in the test process. Copies handed out by the functions are freed by the test.
TEST(UtilSafeAlloc, FailureEndsTheProcessWithTheSize)
{
   if (!kHugeAllocationsFail) {
      GTEST_SKIP() << "allocation failure cannot be provoked under the sanitizer";
   }
   ChildOutcome plain = RunInChild([] { Util_SafeMalloc(HugeSize()); });
   EXPECT_EQ(plain.exitCode, 1);
   EXPECT_THAT(plain.output, EndsWith("Panic: Unrecoverable memory allocation failure, " +
                                      std::to_string(HugeSize()) + " bytes attempted\n"));

   ChildOutcome calloced = RunInChild([] { Util_SafeCalloc(HugeSize() / 4, 4); });
   // The message reports count times size. Dividing by 4 and multiplying again gives that product
   // even if the huge size is not a multiple of 4.
   EXPECT_THAT(calloced.output,
               EndsWith(std::to_string(HugeSize() / 4 * 4) + " bytes attempted\n"));

   // The variants with a location print file and line instead of the size. A bug number is added
   // when there is one; -1, used below, leaves it out.
   ChildOutcome withBug =
      RunInChild([] { Util_SafeReallocWhere(NULL, HugeSize(), 123, "f.c", 9); });
   EXPECT_EQ(withBug.exitCode, 1);
   EXPECT_THAT(
      withBug.output,
      EndsWith("Panic: Unrecoverable memory allocation failure at f.c:9.  Bug number: 123\n"));

   ChildOutcome noBug = RunInChild([] { Util_SafeMallocWhere(HugeSize(), -1, "g.c", 4); });
   EXPECT_THAT(noBug.output, EndsWith("Panic: Unrecoverable memory allocation failure at g.c:4\n"));
}

TEST(UtilSafeAlloc, CopiesOfStrings)
{
   EXPECT_EQ(Util_SafeStrdup(NULL), nullptr);
   EXPECT_EQ(Util_SafeStrndup(NULL, 3), nullptr);
   char *copy = Util_SafeStrdup("abc");
   EXPECT_STREQ(copy, "abc");
   free(copy);
   copy = Util_SafeStrndup("abcdef", 4);
   EXPECT_STREQ(copy, "abcd");
   free(copy);
   // There is no terminator in the array, so the copy must stop at the given bound and add its
   // own.
   const char unterminated[3] = {'x', 'y', 'z'};
   copy = Util_SafeStrndup(unterminated, sizeof unterminated);
   EXPECT_STREQ(copy, "xyz");
   free(copy);
   // malloc may return null for zero bytes; that must not be treated as a failure that ends the
   // process.
   free(Util_SafeMalloc(0));
}

TEST(UtilCopy, CopyToNewAndMemcpy)
{
   // Zero bytes give null rather than an empty block. The next call passes 4 to take the
   // terminator along.
   EXPECT_EQ(Util_CopyToNew("abc", 0), nullptr);
   char *copy = static_cast<char *>(Util_CopyToNew("abc", 4));
   EXPECT_STREQ(copy, "abc");
   free(copy);

   // Aligned to 8 so that the offsets below decide the alignment: 0 keeps 8, 4 leaves 4 and 1
   // leaves none. The sizes add whole words, a half word and an odd byte.
   alignas(8) char source[32];
   alignas(8) char target[32];
   for (size_t i = 0; i < sizeof source; i++) {
      source[i] = static_cast<char>(i * 7);
   }
   for (size_t offset : {0, 4, 1}) {
      for (size_t size : {0, 8, 12, 13}) {
         memset(target, 0, sizeof target);
         EXPECT_EQ(Util_Memcpy(target + offset, source + offset, size), target + offset);
         EXPECT_EQ(memcmp(target + offset, source + offset, size), 0);
         // The target was zeroed, so the byte after the copy must still be 0. The furthest index
         // is 4 + 13 = 17, inside the 32 bytes.
         EXPECT_EQ(target[offset + size], 0) << "wrote past the end";
      }
   }
}

TEST(UtilCompare, CountsEveryDifference)
{
   // A value no comparison here yields, so the 0 must have been written by the call.
   size_t count = 99;
   EXPECT_FALSE(Util_DiffByteCount("abcd", "abcd", 4, &count));
   EXPECT_EQ(count, 0u);
   EXPECT_TRUE(Util_DiffByteCount("abcd", "xbcy", 4, &count));
   EXPECT_EQ(count, 2u);
   EXPECT_TRUE(Util_BytesDiffer("a", "b", 1));
   EXPECT_FALSE(Util_BytesDiffer("a", "b", 0));

   EXPECT_TRUE(Util_DiffCharCount("abc", "abd", &count));
   EXPECT_EQ(count, 1u);
   // The count depends on the order of the texts, as if taken over the first text and its
   // terminator. For "abc" against "ab" both the c and the terminator differ, giving 2; the other
   // way round only the terminator does, giving 1.
   EXPECT_TRUE(Util_DiffCharCount("abc", "ab", &count));
   EXPECT_EQ(count, 2u);
   EXPECT_TRUE(Util_DiffCharCount("ab", "abc", &count));
   EXPECT_EQ(count, 1u);
   EXPECT_FALSE(Util_DiffCharCount("same", "same", &count));
   EXPECT_EQ(count, 0u);
   EXPECT_FALSE(Util_TextDiffers("", ""));
   EXPECT_TRUE(Util_TextDiffers("", "x"));

   EXPECT_TRUE(Util_EqualsCaseless("HeLLo", "hello"));
   EXPECT_FALSE(Util_EqualsCaseless("hello", "help"));
}

} // namespace
