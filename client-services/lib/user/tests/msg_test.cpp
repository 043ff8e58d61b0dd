/*
 * The calling thread's pending messages: order, copies of appended lists,
 * taking, resetting with and without the log, and one list per thread.
 */
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/public/msg.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"

using ::testing::HasSubstr;
using zv::testing::RunInChild;
using zv::testing::TakeCString;

namespace {

// Drives the calling thread's pending messages through the public Msg_ and MsgList_ calls and
// checks their ids and joined text. The fixture drops whatever is pending before and after each
// test, since the tests share one thread and would otherwise see each other's messages. PendingIds
// only peeks, so a test can check the order first and then take the list, which it must free
// itself. What reaches the log is checked from a child's captured output.
class MsgPending : public ::testing::Test {
 protected:
   void
   SetUp() override
   {
      Msg_Reset(FALSE);
   }
   void
   TearDown() override
   {
      Msg_Reset(FALSE);
   }
};

// Follows the next links from the peeked head without taking anything. Each id gets a trailing
// space, the last one too, and an empty list gives an empty string.
std::string
PendingIds()
{
   std::string ids;
   for (const MsgList *m = Msg_PeekPending(); m != NULL; m = m->next) {
      ids += std::string(m->id) + " ";
   }
   return ids;
}

TEST_F(MsgPending, KeptOldestFirst)
{
   EXPECT_FALSE(Msg_HasPending());
   Msg_Append("@&!*@*@(msg.a)A %d", 1);
   Msg_AppendText("@&!*@*@(msg.b)B 100%%");
   Msg_Append("@&!*@*@(msg.c)C %s", "three");
   EXPECT_TRUE(Msg_HasPending());
   EXPECT_EQ(PendingIds(), "msg.a msg.b msg.c ");

   MsgList *taken = Msg_TakePending();
   EXPECT_FALSE(Msg_HasPending());
   EXPECT_EQ(Msg_PeekPending(), nullptr);
   // The joined text leaves out the ids and ends each message with a newline; the doubled percent
   // sign comes out as one.
   EXPECT_EQ(TakeCString(MsgList_Join(taken)), "A 1\nB 100%\nC three\n");
   MsgList_Free(taken);

   Msg_Append("@&!*@*@(msg.d)D");
   EXPECT_EQ(PendingIds(), "msg.d ") << "appending works again after a take";
}

TEST_F(MsgPending, AppendedListsAreCopiedOldestFirst)
{
   MsgList *list = NULL;
   MsgList_Append(&list, "@&!*@*@(msg.A)A");
   MsgList_Append(&list, "@&!*@*@(msg.B)B %s", "b");
   MsgList_Append(&list, "@&!*@*@(msg.C)C");
   Msg_Append("@&!*@*@(msg.before)x");
   Msg_AppendMsgList(list);
   Msg_AppendMsgList(NULL);
   // Freed before the pending list is read, so that list has to hold copies of its own.
   MsgList_Free(list);
   EXPECT_EQ(PendingIds(), "msg.before msg.A msg.B msg.C ");
   MsgList *taken = Msg_TakePending();
   EXPECT_EQ(TakeCString(MsgList_Join(taken)), "x\nA\nB b\nC\n");
   MsgList_Free(taken);
}

TEST_F(MsgPending, EachThreadHasItsOwn)
{
   Msg_Append("@&!*@*@(msg.main)main");
   std::string seen;
   std::thread other([&] {
      seen = Msg_HasPending() ? "shared" : "own";
      Msg_Append("@&!*@*@(msg.other)other");
      seen += " " + PendingIds();
      Msg_ForgetThread();
   });
   // The join also orders the write to seen before the read below.
   other.join();
   EXPECT_EQ(seen, "own msg.other ");
   EXPECT_EQ(PendingIds(), "msg.main ");
}

TEST_F(MsgPending, ResetAndLogPending)
{
   zv::testing::ChildOutcome outcome = RunInChild([] {
      Msg_Append("@&!*@*@(msg.logged)first %d", 1);
      Msg_Append("@&!*@*@(msg.second)second");
      Msg_Reset(TRUE);
      // The exit codes tell which call left messages behind: 2 for the reset, 3 for
      // Msg_LogPending.
      if (Msg_HasPending()) {
         _exit(2);
      }
      Msg_Append("@&!*@*@(msg.again)again");
      Msg_LogPending();
      if (Msg_HasPending()) {
         _exit(3);
      }
      Msg_Append("@&!*@*@(msg.silent)silent");
      Msg_Reset(FALSE);
   });
   EXPECT_EQ(outcome.exitCode, 0);
   EXPECT_THAT(outcome.output, HasSubstr("Msg_Reset:\n"));
   EXPECT_THAT(outcome.output, HasSubstr("[msg.logged] first 1\n"));
   EXPECT_THAT(outcome.output, HasSubstr("[msg.second] second\n"));
   EXPECT_THAT(outcome.output, HasSubstr("----------------------------------------\n"));
   EXPECT_THAT(outcome.output, HasSubstr("[msg.again] again\n"));
   // A reset with FALSE drops the message without logging it.
   EXPECT_EQ(outcome.output.find("silent"), std::string::npos);
   EXPECT_LT(outcome.output.find("[msg.logged]"), outcome.output.find("[msg.second]"));
}

TEST_F(MsgPending, ForgetThreadDropsItsMessages)
{
   Msg_Append("@&!*@*@(msg.gone)gone");
   Msg_ForgetThread();
   EXPECT_FALSE(Msg_HasPending());
}

} // namespace
