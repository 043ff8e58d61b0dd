/*
 * Message lists: markers and ids, the newest-first order, joining, logging,
 * splicing and copying, and the fatal end of a format that cannot be
 * gathered.
 */
#include <cstdarg>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/public/msgList.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"

using ::testing::HasSubstr;
using zv::testing::RunInChild;
using zv::testing::TakeCString;

namespace {

/* Formats the compiler's printf check would refuse, on purpose. */
void
AppendUnchecked(MsgList **list, const char *format, ...)
{
   va_list arguments;
   va_start(arguments, format);
   MsgList_VAppend(list, format, arguments);
   va_end(arguments);
}

// Counts by following next until NULL, so an empty list has length 0.
unsigned
Length(const MsgList *list)
{
   unsigned n = 0;
   for (; list != NULL; list = list->next) {
      n++;
   }
   return n;
}

TEST(MsgList, MarkedMessageKeepsIdFormatAndArguments)
{
   MsgList *list = NULL;
   // The marker is followed by an id in parentheses, and the rest is the format. Appending to a
   // NULL list makes the first entry.
   MsgList_Append(&list, "@&!*@*@(msg.a.b)Cannot open %s", "f");
   ASSERT_NE(list, nullptr);
   EXPECT_STREQ(list->id, "msg.a.b");
   EXPECT_STREQ(list->format, "Cannot open %s");
   ASSERT_EQ(list->numArgs, 1u);
   EXPECT_EQ(list->args[0].type, MSGFMT_ARG_STRING8);
   // Join formats the stored arguments again and ends the message with a newline, as its text has
   // none.
   EXPECT_EQ(TakeCString(MsgList_Join(list)), "Cannot open f\n");
   MsgList_Free(list);
}

TEST(MsgList, UnmarkedTextIsALiteral)
{
   MsgList *list = NULL;
   // A lone percent sign at the end would be a malformed format. Text without a marker is stored
   // as the argument of "%s" instead, so its percent signs are never interpreted.
   AppendUnchecked(&list, "plain 100%");
   MsgList_Append(&list, "@&!*@*@(abc no close");
   MsgList_AddText(&list, NULL);
   ASSERT_EQ(Length(list), 3u);
   EXPECT_STREQ(list->id, "msg.literal");
   EXPECT_STREQ(list->format, "%s");
   // The newest comes first: the NULL text reads "(null)", and the marker that was never closed is
   // kept as ordinary text.
   EXPECT_EQ(TakeCString(MsgList_Join(list)), "(null)\n@&!*@*@(abc no close\nplain 100%\n");
   MsgList_Free(list);
}

TEST(MsgList, NewestFirst)
{
   MsgList *list = MsgList_New("@&!*@*@(msg.first)A%d", 1);
   MsgList_Append(&list, "@&!*@*@(msg.second)B\n");
   EXPECT_EQ(TakeCString(MsgList_Join(list)), "B\nA1\n") << "no second newline after B";
   // New messages go to the front, so the oldest id is that of the last entry.
   EXPECT_STREQ(MsgList_OldestId(list), "msg.first");
   EXPECT_EQ(MsgList_OldestId(NULL), nullptr);
   EXPECT_EQ(MsgList_Join(NULL), nullptr);

   // Run in a child so that the log lines can be captured from its output.
   zv::testing::ChildOutcome outcome = RunInChild([list] { MsgList_Log(list); });
   EXPECT_EQ(outcome.exitCode, 0);
   size_t second = outcome.output.find("[msg.second] B\n");
   size_t first = outcome.output.find("[msg.first] A1\n");
   EXPECT_NE(second, std::string::npos);
   EXPECT_NE(first, std::string::npos);
   EXPECT_LT(second, first);
   MsgList_Free(list);
}

TEST(MsgList, AddTextTakesNoArguments)
{
   MsgList *list = MsgList_CreateStr("@&!*@*@(msg.t)50%% done");
   EXPECT_STREQ(list->id, "msg.t");
   EXPECT_EQ(list->args, nullptr);
   EXPECT_EQ(list->numArgs, 0u);
   /* The text is a format still; one with conversions cannot be formatted without arguments. */
   MsgList_AddText(&list, "@&!*@*@(msg.u)%s");
   // "%s" has no argument to print, so that message joins as "(null)" instead of failing the whole
   // list. The other goes through the formatter, which turns "50%%" into "50%".
   EXPECT_EQ(TakeCString(MsgList_Join(list)), "(null)\n50% done\n");
   MsgList_Free(list);
}

TEST(MsgList, NullListPointerDoesNothing)
{
   // There is no result to compare here: the test passes when each call returns without touching
   // the NULL pointer.
   MsgList_Append(NULL, "@&!*@*@(msg.x)%s", "never read");
   MsgList_Append(NULL, "plain");
   MsgList_AddText(NULL, "plain");
   MsgList_Free(NULL);
}

TEST(MsgList, StripId)
{
   EXPECT_STREQ(MsgList_StripId("@&!*@*@()x"), "x");
   const char *unclosed = "@&!*@*@(abc";
   // The pointers are compared, not the text: without a complete marker the same string comes
   // back, not a copy.
   EXPECT_EQ(MsgList_StripId(unclosed), unclosed);
   const char *plain = "plain";
   EXPECT_EQ(MsgList_StripId(plain), plain);
   // The first closing parenthesis ends the id, so later ones belong to the text.
   EXPECT_STREQ(MsgList_StripId("@&!*@*@(msg.a)(b)c"), "(b)c");
}

TEST(MsgList, SpliceAndDuplicate)
{
   MsgList *list = MsgList_New("@&!*@*@(msg.c)C");
   MsgList *messages = MsgList_New("@&!*@*@(msg.a)A%s", "!");
   MsgList_Append(&messages, "@&!*@*@(msg.b)B");
   // The spliced messages go in front in their own order: B and A, then C. They belong to list
   // from here on, so messages must not be freed separately.
   MsgList_Splice(&list, messages);
   ASSERT_EQ(Length(list), 3u);
   EXPECT_EQ(TakeCString(MsgList_Join(list)), "B\nA!\nC\n");

   MsgList *copy = MsgList_Duplicate(list);
   ASSERT_EQ(Length(copy), 3u);
   // The second entry is the A message, the one with an argument. Both its argument array and the
   // string in it must be separate copies.
   EXPECT_NE(copy->next->args, list->next->args);
   EXPECT_NE(copy->next->args[0].v.string8, list->next->args[0].v.string8);
   // The original is freed before the copy is joined, so anything still shared would show up in
   // the next check.
   MsgList_Free(list);
   EXPECT_EQ(TakeCString(MsgList_Join(copy)), "B\nA!\nC\n");
   MsgList_Free(copy);
   EXPECT_EQ(MsgList_Duplicate(NULL), nullptr);

   // With no list to join, the messages are still taken over; the caller keeps no pointer to free.
   MsgList_Splice(NULL, MsgList_New("@&!*@*@(msg.d)freed"));
   MsgList *unchanged = NULL;
   MsgList_Splice(&unchanged, NULL);
   EXPECT_EQ(unchanged, nullptr);
}

TEST(MsgList, UngatherableFormatIsFatal)
{
   zv::testing::ChildOutcome outcome = RunInChild([] {
      MsgList *list = NULL;
      // Numbered and unnumbered specifiers may not be mixed, so gathering fails and ends the
      // process, hence the child. The message shows the format without its marker and id.
      AppendUnchecked(&list, "@&!*@*@(msg.bad)%1$d %d", 1, 2);
   });
   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(outcome.output, HasSubstr("MsgList_VAppend error: MsgFmt_GetArgs: error in format "
                                         "string\nformat <%1$d %d>\n"));
}

} // namespace
