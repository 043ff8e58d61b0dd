/*
 * The console callbacks in child processes: what they write on standard
 * output and error, and which answers they take from standard input,
 * including its end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lib/public/msg.h"
#include "lib/public/msgConsole.h"
#include "lib/public/msgPost.h"
#include "lib/public/productState.h"
#include "testing/ChildProcess.h"

using zv::testing::ChildProcess;

using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace {

/* Runs body in a child fed input (then the end of input); returns it ended. */
std::unique_ptr<ChildProcess>
Answering(const std::string &input, const std::function<void()> &body)
{
   auto child = ChildProcess::Fork(body);

   EXPECT_TRUE(child);
   if (!child) {
      return child;
   }
   // An empty input means the child finds its standard input at the end at once.
   if (!input.empty()) {
      EXPECT_TRUE(child->Write(input));
   }
   // Closing comes before the wait: a callback that runs out of answers would otherwise go on
   // reading, and the wait for the child would not return.
   child->CloseInput();
   EXPECT_EQ(child->WaitForExit(), 0);
   return child;
}

TEST(MsgConsole, APostGoesToStandardErrorWithTheProductAndCaption)
{
   // The second severity has no caption, so nothing stands between the product's space and the
   // colon. A post is a line end, the heading, the text and one more line end: "Disk full.\n"
   // therefore ends in two, and the third before the next product opens the second post.
   auto child = Answering("", [] {
      MsgConsolePost(MSG_WARNING, "msg.t.c", "Disk full.\n");
      MsgConsolePost(5, "msg.t.c", "odd");
   });
   std::string product = ProductState_GetName();
   EXPECT_EQ(child->Errors(),
             "\n" + product + " Warning:\nDisk full.\n\n\n" + product + " :\nodd\n");
   EXPECT_EQ(child->Output(), "");
}

TEST(MsgConsole, PostingWithTheDefaultsWritesTheConsolePost)
{
   auto child = Answering("", [] {
      // The message has no line end of its own. Pending text gets one for the message, and the
      // console post adds another, hence the two at the end of the expected text.
      Msg_Append("@&!*@*@(msg.t.d)Cannot open %s.", "a.cfg");
      Msg_Post(MSG_ERROR, NULL);
   });
   EXPECT_THAT(child->Errors(), EndsWith(" Error:\nCannot open a.cfg.\n\n"));
}

TEST(MsgConsole, QuestionAnswers)
{
   struct Case {
      std::string input;
      int expected;
      // How often the prompt has to appear: once, and once more for an answer that was refused
      // while reading went on.
      int prompts;
   };
   // The labels are numbered 0 to 2 and the default is 1. White space after the number is
   // accepted, but an empty line, a negative number or other text is refused and asked again:
   // "\n-1\n1\n" takes three prompts to reach 1.
   const Case cases[] = {
      {"0\n", 0, 1},
      {"2\n", 2, 1},
      {"1 \t\r\n", 1, 1},
      {"x\n1\n", 1, 2},
      {"3\n0\n", 0, 2},   // past the last label
      {"1 x\n2\n", 2, 2}, // more than a number
      {"\n-1\n1\n", 1, 3},
      {"", 1, 1},                               // no input: the default
      {"9\n", 1, 2},                            // input ends after a wrong answer
      {"2", 2, 1},                              // the last line without its line end
      {std::string(2000, '1') + "\n0\n", 0, 2}, // a line past the buffer is one wrong answer
   };
   for (const Case &c : cases) {
      // Cuts the trace short, since one of the inputs has 2000 digits.
      SCOPED_TRACE(c.input.substr(0, 20));
      auto child = Answering(c.input, [] {
         // NULL ends the labels. The underscore in "_Yes" must not show up in the printed choice.
         static const char *const labels[] = {"_Yes", "No", "Maybe", NULL};
         int reply = MsgConsoleQuestion(labels, 1, "msg.t.q", "Go on?\n");
         // The reply goes back to the parent through standard output, so the exit code stays 0
         // whatever was answered.
         printf("reply=%d\n", reply);
      });
      std::string output = child->Output();
      std::string product = ProductState_GetName();
      // Compares everything in front of the first prompt exactly; repeated prompts are counted
      // below.
      EXPECT_EQ(output.substr(0, output.find("\nSelect")),
                "\n\n" + product + " Question:\nGo on?\n\n0) Yes\n1) No\n2) Maybe\n");
      EXPECT_THAT(output, EndsWith("reply=" + std::to_string(c.expected) + "\n"));
      int prompts = 0;
      for (size_t at = output.find("\nSelect a number from 0-2: "); at != std::string::npos;
           at = output.find("\nSelect a number from 0-2: ", at + 1)) {
         prompts++;
      }
      EXPECT_EQ(prompts, c.prompts);
   }
}

TEST(MsgConsole, AQuestionWithTheDefaultsIsAskedOnTheConsole)
{
   // Goes through the default callback table, unlike the direct calls above, so the marked format
   // is filled in first and the facility's log line with the id and reply shares standard output
   // with the question.
   auto child = Answering("0\n", [] {
      int reply = Msg_Question(msgYesNoButtons, 1, "@&!*@*@(msg.t.q)Delete %d files?", 3);
      printf("reply=%d\n", reply);
   });
   EXPECT_THAT(child->Output(), HasSubstr("Question:\nDelete 3 files?\n\n0) Yes\n1) No\n"));
   EXPECT_THAT(child->Output(), HasSubstr("MsgQuestion: msg.t.q reply=0\n"));
   EXPECT_THAT(child->Output(), EndsWith("reply=0\n"));
}

TEST(MsgConsole, HintAnswers)
{
   struct Case {
      Bool cancelAllowed;
      std::string input;
      int expected;
   };
   // A hint reads its answer less strictly than a question: "1 and more" counts as 1. Without
   // Cancel the range is just 0, so the 1 in "1\n0\n" is refused and the 0 taken. The end of input
   // gives OK.
   const Case cases[] = {
      {TRUE, "1\n", MSG_HINT_CANCEL},    {TRUE, "0\n", MSG_HINT_OK},
      {TRUE, "x\n1\n", MSG_HINT_CANCEL}, {FALSE, "1\n0\n", MSG_HINT_OK},
      {TRUE, "", MSG_HINT_OK},           {TRUE, "1 and more\n", MSG_HINT_CANCEL},
      {TRUE, "1", MSG_HINT_CANCEL},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.input);
      Bool cancelAllowed = c.cancelAllowed;
      auto child = Answering(c.input, [cancelAllowed] {
         printf("hint=%d\n", MsgConsoleHint(cancelAllowed, "msg.t.h", "Tip.\n"));
      });
      std::string output = child->Output();
      EXPECT_THAT(output, HasSubstr(" Hint:\nTip.\n\n0) OK\n"));
      // The Cancel line has to be there exactly when cancelling is allowed.
      EXPECT_EQ(output.find("1) Cancel\n") != std::string::npos, (bool)c.cancelAllowed);
      EXPECT_THAT(output, HasSubstr(c.cancelAllowed ? "\nSelect a number from 0-1: "
                                                    : "\nSelect a number from 0-0: "));
      EXPECT_THAT(output, EndsWith("hint=" + std::to_string(c.expected) + "\n"));
   }
}

TEST(MsgConsole, ProgressRewritesOneLine)
{
   // All four calls share one child because the text is remembered between them. A percentage of
   // -1 takes a new text, cut to 64 characters; 50 keeps the old one and ignores its argument; 101
   // writes the line a last time and ends it.
   auto child = Answering("", [] {
      MsgConsoleProgress(NULL, "Copying", -1, FALSE);
      MsgConsoleProgress(NULL, "ignored", 50, FALSE);
      MsgConsoleProgress(NULL, std::string(100, 'x').c_str(), -1, FALSE);
      MsgConsoleProgress(NULL, "", 101, FALSE);
   });
   // Spaces up to 79 columns wipe out what a longer earlier text left behind. "Copying (-1%)" has
   // 13 characters, so 66 spaces follow.
   auto padded = [](const std::string &text) {
      return "\r" + text + std::string(79 - text.size(), ' ');
   };
   EXPECT_EQ(child->Output(), padded("Copying (-1%)") + padded("Copying (50%)") +
                                 padded(std::string(64, 'x') + " (-1%)") +
                                 padded(std::string(64, 'x') + " (101%)") + "\n");
}

} // namespace
