/*
 * DynBuf: the growth rule, insertion, detaching and the fatal Safe forms.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/misc/tests/allocationLimits.h"
#include "lib/public/dynbuf.h"
#include "testing/RunInChild.h"

using zv::testing::ChildOutcome;
using zv::testing::RunInChild;

namespace {

// A buffer without memory gets 128 bytes or the exact request, whichever is larger. After that the
// size doubles, but one step adds at most 0x40000 bytes. DynBuf_Destroy resets the struct, so the
// same buffer starts each case afresh without another DynBuf_Init.
TEST(DynBuf, GrowthRule)
{
   DynBuf b;
   DynBuf_Init(&b);
   ASSERT_TRUE(DynBuf_Append(&b, "x", 1));
   EXPECT_EQ(b.allocated, 128u);
   DynBuf_Destroy(&b);

   std::string big(200, 'y');
   ASSERT_TRUE(DynBuf_Append(&b, big.data(), big.size()));
   EXPECT_EQ(b.allocated, 200u);
   ASSERT_TRUE(DynBuf_Enlarge(&b, 201));
   EXPECT_EQ(b.allocated, 400u);
   DynBuf_Destroy(&b);

   ASSERT_TRUE(DynBuf_Enlarge(&b, 0x40000));
   EXPECT_EQ(b.allocated, 0x40000u);
   ASSERT_TRUE(DynBuf_Enlarge(&b, 0x40001));
   EXPECT_EQ(b.allocated, 0x80000u);
   DynBuf_Destroy(&b);

   // Past 0x40000 the step is fixed: 0x40001 grows to 0x80001, where doubling would give 0x80002.
   ASSERT_TRUE(DynBuf_Enlarge(&b, 0x40001));
   ASSERT_TRUE(DynBuf_Enlarge(&b, 0x40002));
   EXPECT_EQ(b.allocated, 0x40001u + 0x40000u);
   DynBuf_Destroy(&b);
   EXPECT_EQ(b.data, nullptr);
   EXPECT_EQ(b.allocated, 0u);
}

TEST(DynBuf, InsertMovesTheTail)
{
   DynBuf b;
   DynBuf_Init(&b);
   DynBuf_SafeAppend(&b, "held", 4, __FILE__, __LINE__);
   // The text goes from "held" to "he--ld", "<he--ld" and "<he--ld>". An offset equal to the size
   // appends, and a zero-length insert accepts a NULL source and changes nothing.
   ASSERT_TRUE(DynBuf_Insert(&b, 2, "--", 2));
   ASSERT_TRUE(DynBuf_Insert(&b, 0, "<", 1));
   ASSERT_TRUE(DynBuf_Insert(&b, b.size, ">", 1));
   ASSERT_TRUE(DynBuf_Insert(&b, 3, NULL, 0));
   EXPECT_EQ(std::string(b.data, b.size), "<he--ld>");

   size_t before = b.size;
   // 8 + SIZE_MAX wraps to 7, which would seem to fit the memory already there, so the sum itself
   // has to be checked.
   EXPECT_FALSE(DynBuf_Insert(&b, 0, "z", SIZE_MAX)); /* the size would wrap */
   EXPECT_EQ(b.size, before);
   if (kHugeAllocationsFail) {
      EXPECT_FALSE(DynBuf_Enlarge(&b, HugeSize()));
   }
   EXPECT_EQ(std::string(b.data, b.size), "<he--ld>");

   // Detaching passes the memory to the caller, who frees it, and leaves the buffer empty.
   char *text = DynBuf_DetachString(&b);
   EXPECT_STREQ(text, "<he--ld>");
   free(text);
   EXPECT_EQ(b.data, nullptr);
}

TEST(DynBuf, DetachStringGrowsAFullBuffer)
{
   DynBuf b;
   // All 3 allocated bytes hold text, so the terminator only fits after the detach has enlarged
   // the block.
   DynBuf_SetData(&(DynBuf_Init(&b), b), 3, memcpy(malloc(3), "abc", 3));
   EXPECT_EQ(b.allocated, 3u);
   char *text = DynBuf_DetachString(&b);
   EXPECT_STREQ(text, "abc");
   free(text);
}

TEST(DynBuf, AttachCopyAndTrim)
{
   DynBuf b;
   // The terminator counts as allocated memory but not as content, hence 5 and 6.
   DynBuf_AttachString(&b, strdup("hello"));
   EXPECT_EQ(b.size, 5u);
   EXPECT_EQ(b.allocated, 6u);

   DynBuf copy;
   ASSERT_TRUE(DynBuf_Copy(&b, &copy));
   EXPECT_EQ(copy.allocated, 6u);
   EXPECT_EQ(std::string(copy.data, copy.size), "hello");
   EXPECT_NE(copy.data, b.data);
   ASSERT_TRUE(DynBuf_Trim(&copy));
   EXPECT_EQ(copy.allocated, 5u);
   DynBuf_Destroy(&copy);
   DynBuf_Destroy(&b);

   DynBuf_AttachString(&b, NULL);
   EXPECT_EQ(b.data, nullptr);
   EXPECT_EQ(b.size, 0u);

   char memory[16];
   // This memory is on the stack, so the buffer must be detached at the end and not destroyed.
   // Three bytes fit in 16, so the append must not move the data.
   DynBuf_Attach(&b, sizeof memory, memory);
   ASSERT_TRUE(DynBuf_Append(&b, "abc", 3));
   EXPECT_EQ(b.data, memory);
   void *detached = DynBuf_Detach(&b);
   EXPECT_EQ(detached, memory);
   EXPECT_EQ(b.size, 3u);
}

TEST(DynBuf, SafeFormsEndTheProcess)
{
   if (!kHugeAllocationsFail) {
      GTEST_SKIP() << "allocation failure cannot be provoked under the sanitizer";
   }
   // The Safe form does not return on failure, so it runs in a child and the exit code and log are
   // checked here.
   ChildOutcome outcome = RunInChild([] {
      DynBuf b;
      DynBuf_Init(&b);
      DynBuf_SafeEnlarge(&b, HugeSize(), "caller.c", 77);
   });
   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(
      outcome.output,
      ::testing::EndsWith("Panic: Unrecoverable memory allocation failure at caller.c:77\n"));
}

} // namespace
