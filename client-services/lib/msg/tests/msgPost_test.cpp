/*
 * Posting, questions, hints and progress through callback tables the tests
 * install for their thread: what reaches which callback, answers from the
 * settings, replies out of range, the process-wide table and the thread's,
 * and the facility's shut-down. Tests that change settings or read the log
 * run in a child process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/public/msg.h"
#include "lib/public/msgConsole.h"
#include "lib/public/msgLocalize.h"
#include "lib/public/msgPost.h"
#include "lib/public/preference.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"

using zv::testing::ChildOutcome;
using zv::testing::RunCheckedInChild;
using zv::testing::TakeCString;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

/* What the installed callbacks saw; one test thread at a time. */
struct Seen {
   // One entry for each recorded call, in order, so a comparison checks order and number together.
   // Where an entry is just a name, the arguments are in the last* fields.
   std::vector<std::string> calls;
   std::vector<int> replies; // answers the question and hint callbacks give, in turn
   // Index of the next reply to hand out; it stays at the end once they are used up.
   size_t nextReply = 0;
   // Starts at -1 because 0 is a real severity, that of MSG_INFO.
   int lastSeverity = -1;
   int lastDefault = -1;
   std::string lastId;
   std::string lastText;
   std::vector<std::string> lastLabels;
   // What Extra returns, set by the test that calls the hook.
   int extraResult = 0;
};
Seen seen;

int
NextReply(void)
{
   // Replies that have run out count as 0, the first button or OK, so tests that do not care need
   // not set any.
   return seen.nextReply < seen.replies.size() ? seen.replies[seen.nextReply++] : 0;
}

std::string
ListText(const MsgList *messages)
{
   return TakeCString(Msg_ListText(messages));
}

void
Post(int severity, const char *id, const char *text)
{
   seen.calls.push_back("post");
   seen.lastSeverity = severity;
   // The strings are stored as copies, since tests look at them after the post has dropped its
   // messages.
   seen.lastId = id;
   seen.lastText = text;
}

void
PostList(int severity, const MsgList *messages)
{
   seen.calls.push_back("postList " + std::to_string(severity) + " " + ListText(messages));
}

void
PostHook(int severity, const MsgList *messages)
{
   seen.calls.push_back("hook " + std::to_string(severity) + " " + ListText(messages));
}

int
Question(const char *const *labels, int defaultIndex, const char *id, const char *text)
{
   seen.calls.push_back("question");
   seen.lastLabels.clear();
   // The labels carry no count; NULL ends them.
   for (int i = 0; labels[i] != NULL; i++) {
      seen.lastLabels.push_back(labels[i]);
   }
   seen.lastDefault = defaultIndex;
   seen.lastId = id;
   seen.lastText = text;
   return NextReply();
}

int
QuestionList(const char *const *buttons, int defaultIndex, const MsgList *messages)
{
   (void)buttons;
   seen.calls.push_back("questionList " + ListText(messages));
   seen.lastDefault = defaultIndex;
   return NextReply();
}

int
Hint(Bool cancelAllowed, const char *id, const char *text)
{
   // Puts the id and text into the entry itself, so several hints can be compared with one list.
   seen.calls.push_back(std::string("hint ") + (cancelAllowed ? "cancel " : "") + id + " " + text);
   return NextReply();
}

int
HintList(Bool cancelAllowed, const MsgList *messages)
{
   seen.calls.push_back(std::string("hintList ") + (cancelAllowed ? "cancel " : "") +
                        ListText(messages));
   // A fixed 1, so that a test giving Hint the reply 0 can tell whose answer was used.
   return 1;
}

int
Progress(const char *id, const char *text, int percent, Bool cancellable)
{
   // The id may be NULL, from which no string can be built, so it is written out as a word.
   seen.calls.push_back(std::string("progress ") + (id == NULL ? "NULL" : id) + " [" + text + "] " +
                        std::to_string(percent) + (cancellable ? " c" : ""));
   // Differs from the 6 of ProgressList, so the result shows which callback answered.
   return 5;
}

int
ProgressList(const MsgList *messages, int percent, Bool cancellable)
{
   (void)cancellable;
   seen.calls.push_back("progressList " + (messages == NULL ? "NULL" : ListText(messages)) +
                        std::to_string(percent));
   return 6;
}

// Their addresses serve as handles and their values are not used. Two are needed to see which
// start callback's handle is passed on.
int handleA;
int handleB;

void *
LazyStart(const char *id, const char *text, Bool cancellable)
{
   (void)cancellable;
   seen.calls.push_back(std::string("lazyStart ") + id + " " + text);
   return &handleA;
}

void *
LazyStartList(const MsgList *messages)
{
   seen.calls.push_back("lazyStartList " + ListText(messages));
   return &handleB;
}

Bool
Lazy(void *handle, const char *id, const char *text, Bool cancellable, int percent)
{
   (void)cancellable;
   // A handle other than the one from LazyStartList shows as a question mark and fails the
   // comparison.
   seen.calls.push_back(std::string("lazy ") + (handle == &handleB ? "B " : "? ") +
                        (id == NULL ? "NULL" : id) + " [" + text + "] " + std::to_string(percent));
   return TRUE;
}

void
LazyEnd(void *handle)
{
   seen.calls.push_back(std::string("lazyEnd ") + (handle == &handleB ? "B" : "?"));
}

int
Extra(void)
{
   return seen.extraResult;
}

class MsgPost : public ::testing::Test {
 protected:
   void
   SetUp() override
   {
      // The record is shared by the tests, so each one starts with an empty one.
      seen = Seen{};
      // The list variants for questions, hints and progress stay NULL, so those go to the plain
      // callbacks; tests of the list variants install a table of their own.
      MsgCallbacks own = {};
      own.postCallback = Post;
      own.postListCallback = PostList;
      own.postHookCallback = PostHook;
      own.questionCallback = Question;
      own.hintCallback = Hint;
      own.progressCallback = Progress;
      Msg_SetThreadCallbacks(&own);
   }
   void
   TearDown() override
   {
      // A table of NULL slots gives the thread back to the process-wide callbacks.
      MsgCallbacks none = {};
      Msg_SetThreadCallbacks(&none);
      Msg_Reset(FALSE);
   }
   /* Replaces the thread's table with one of only the given slots. */
   static void
   Only(const MsgCallbacks &own)
   {
      // Replaces and does not merge: a slot left NULL in the argument loses the callback SetUp put
      // there.
      Msg_SetThreadCallbacks(&own);
   }
};

/* Runs body in a child with the settings given as "name=value" lines. */
ChildOutcome
WithSettings(const std::vector<std::string> &settings, const std::function<void()> &body)
{
   // Settings belong to the process; made in a child, they cannot reach the next case.
   return RunCheckedInChild([&] {
      // The settings are opened before values are put in, and both happen before body posts or
      // asks anything.
      Preference_OpenWithoutUser();
      for (const std::string &setting : settings) {
         Preference_SetFromString(setting.c_str(), TRUE);
      }
      // What the callbacks record stays in the child, so expectations about it have to be made
      // inside body. The parent gets the exit code and the output.
      body();
   });
}

TEST_F(MsgPost, PostingShowsThePendingMessagesOldestFirstAndDropsThem)
{
   Msg_Append("@&!*@*@(msg.t.first)first %d", 1);
   // One message has a line end and the other has none; both come out with exactly one.
   Msg_Append("@&!*@*@(msg.t.second)second\n");
   Msg_Post(MSG_WARNING, NULL);

   // The hook comes first, then the list callback, then the plain one, all for a single post.
   EXPECT_THAT(seen.calls,
               ElementsAre("hook 2 first 1\nsecond\n", "postList 2 first 1\nsecond\n", "post"));
   EXPECT_EQ(seen.lastSeverity, MSG_WARNING);
   // A plain post carries the id of the oldest pending message, unlike the two calls in the next
   // test.
   EXPECT_EQ(seen.lastId, "msg.t.first");
   EXPECT_EQ(seen.lastText, "first 1\nsecond\n");
   EXPECT_FALSE(Msg_HasPending());

   seen.calls.clear();
   // With nothing pending not even the hook is called.
   Msg_Post(MSG_ERROR, NULL);
   EXPECT_TRUE(seen.calls.empty());
}

TEST_F(MsgPost, PostFormatAndPostListUseTheNewestMessagesId)
{
   // A message left pending is shown along with the formatted one, but the id is that of the new
   // message.
   Msg_Append("@&!*@*@(msg.t.before)before");
   Msg_PostFormat(MSG_INFO, "@&!*@*@(msg.t.format)%s happened", "it");
   EXPECT_EQ(seen.lastId, "msg.t.format");
   EXPECT_EQ(seen.lastText, "before\nit happened\n");

   MsgList *list = NULL;
   MsgList_Append(&list, "@&!*@*@(msg.t.a)A");
   MsgList_Append(&list, "@&!*@*@(msg.t.b)B");
   MsgList_Append(&list, "@&!*@*@(msg.t.c)C");
   Msg_PostList(MSG_ERROR, list);
   // Posting a list does not use it up; the test still owns it and frees it.
   MsgList_Free(list);
   EXPECT_EQ(seen.lastSeverity, MSG_ERROR);
   EXPECT_EQ(seen.lastId, "msg.t.c");
   EXPECT_EQ(seen.lastText, "A\nB\nC\n");

   seen.calls.clear();
   // An empty list is NULL, and posting it reaches no callback.
   Msg_PostList(MSG_ERROR, NULL);
   EXPECT_TRUE(seen.calls.empty());
}

TEST_F(MsgPost, TheLogShowsThePostWithItsCaption)
{
   ChildOutcome outcome = RunCheckedInChild([] {
      // The log shows a line with the severity's caption, then each message behind its id in
      // brackets, and a ruled line.
      Msg_Append("@&!*@*@(msg.t.logged)logged text");
      Msg_Post(MSG_CONFIG_EDITOR, NULL);
   });
   EXPECT_EQ(outcome.exitCode, 0);
   EXPECT_THAT(outcome.output, HasSubstr("Msg_Post: Configuration editor\n"));
   EXPECT_THAT(outcome.output, HasSubstr("[msg.t.logged] logged text"));
   EXPECT_THAT(outcome.output, HasSubstr("----------------------------------------\n"));
}

TEST_F(MsgPost, SettingsThatAnswerOrSilenceAPost)
{
   struct Case {
      std::vector<std::string> settings;
      int severity;
      // Whether the post callbacks ran; the hook is counted apart.
      bool shown;
      // Whether a silenced post left its text as a warning in the log.
      bool warnedInLog;
   };
   // An answer matches the OK button whatever the case of its letters and wherever underscores
   // stand, so "o_K" fits and "nope" does not. "msg.noOK" silences information and warnings but
   // lets an error through; the second setting drops the log's warning as well.
   const Case cases[] = {
      {{}, MSG_WARNING, true, false},
      {{"answer.msg.t.p=ok"}, MSG_ERROR, false, false},
      {{"answer.msg.t.p=o_K"}, MSG_ERROR, false, false},
      {{"answer.msg.t.p=nope"}, MSG_ERROR, true, false},
      {{"msg.autoAnswer=TRUE"}, MSG_ERROR, false, false},
      {{"msg.noOK=TRUE"}, MSG_WARNING, false, true},
      {{"msg.noOK=TRUE"}, MSG_INFO, false, true},
      {{"msg.noOK=TRUE"}, MSG_ERROR, true, false},
      {{"msg.noOK=TRUE", "msg.noOKnoWarning=TRUE"}, MSG_WARNING, false, false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.settings) + " severity " +
                   std::to_string(c.severity));
      ChildOutcome outcome = WithSettings(c.settings, [&] {
         Msg_Append("@&!*@*@(msg.t.p)the text");
         Msg_Post(c.severity, NULL);
         /* The hook sees every post, shown or not. */
         EXPECT_THAT(seen.calls[0], HasSubstr("hook"));
         // A shown post makes three calls: the hook, the list callback and the plain one. A
         // silenced one stops after the hook.
         EXPECT_EQ(seen.calls.size() == 3, c.shown);
         // Silenced messages are dropped too, or they would turn up in the next post.
         EXPECT_FALSE(Msg_HasPending());
      });
      EXPECT_EQ(outcome.exitCode, 0);
      EXPECT_EQ(outcome.output.find("Warning: MSG: the text\n") != std::string::npos,
                c.warnedInLog);
   }
}

TEST_F(MsgPost, QuestionReplies)
{
   struct Case {
      std::vector<int> replies;
      int expected;
      // How often the question is put; two is the limit.
      size_t calls;
   };
   // Three buttons allow replies 0 to 2. With {7, 2} the 7 is refused and the second call gives 2;
   // with {3, 9} both are refused, 3 being one past the last button, and the default 1 is returned
   // after two calls.
   const Case cases[] = {
      {{2}, 2, 1},     {{0}, 0, 1}, {{7, 2}, 2, 2}, // asked again once
      {{7, 7}, 1, 2},                               // then the default
      {{-1, 0}, 0, 2},                              // a negative reply is out of range too
      {{3, 9}, 1, 2},
   };
   static const char *const buttons[] = {"@&!*@*@(button.yes)_Yes", "@&!*@*@(button.no)_No",
                                         "@&!*@*@(button.maybe)Maybe", NULL};
   for (const Case &c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.replies));
      // Clears the calls and puts the reply index back to 0, without which the next case would go
      // on in the middle of its replies.
      seen = Seen{};
      seen.replies = c.replies;
      EXPECT_EQ(Msg_Question(buttons, 1, "@&!*@*@(msg.t.q)Go on with %s?", "it"), c.expected);
      EXPECT_EQ(seen.calls.size(), c.calls);
   }
   // The labels arrive translated and without their ids, but with the underscore still in place;
   // removing it is up to the callback. These checks look at the last case's final call.
   EXPECT_THAT(seen.lastLabels, ElementsAre("_Yes", "_No", "Maybe"));
   EXPECT_EQ(seen.lastDefault, 1);
   EXPECT_EQ(seen.lastId, "msg.t.q");
   EXPECT_EQ(seen.lastText, "Go on with it?\n");
   // The question is put on the pending list for showing and must be gone afterwards.
   EXPECT_FALSE(Msg_HasPending());
}

TEST_F(MsgPost, AQuestionShowsThePendingMessagesWithIt)
{
   seen.replies = {0};
   // The earlier message is shown above the question and in the same text, while the id stays that
   // of the question, on which an answer from the settings depends.
   Msg_Append("@&!*@*@(msg.t.why)Something failed.");
   EXPECT_EQ(Msg_Question(msgRetryCancelButtons, 1, "@&!*@*@(msg.t.q2)Try again?"), 0);
   EXPECT_EQ(seen.lastId, "msg.t.q2");
   EXPECT_EQ(seen.lastText, "Something failed.\nTry again?\n");
}

TEST_F(MsgPost, QuestionsAnsweredBySettings)
{
   struct Case {
      std::string setting;
      // The button's index, or -1 where the setting gives no answer and the callback is asked.
      int expected;
   };
   // The value is compared with the button texts without regard to case or underscores: "y_e_s"
   // and "_YES" both give button 0. "msg.autoAnswer" takes the default, 1, and "later" fits no
   // button.
   const Case cases[] = {
      {"answer.msg.t.q=no", 1},   {"answer.msg.t.q=_YES", 0},   {"answer.msg.t.q=y_e_s", 0},
      {"msg.autoAnswer=TRUE", 1}, {"answer.msg.t.q=later", -1},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.setting);
      ChildOutcome outcome = WithSettings({c.setting}, [&] {
         // The callback would say 0, not the default 1, so the two cannot be mistaken for each
         // other.
         seen.replies = {0};
         int reply = Msg_Question(msgYesNoButtons, 1, "@&!*@*@(msg.t.q)Go on?");
         if (c.expected < 0) {
            EXPECT_EQ(reply, 0); // unanswered: the callback's reply
            EXPECT_EQ(seen.calls.size(), 1u);
         } else {
            EXPECT_EQ(reply, c.expected);
            EXPECT_TRUE(seen.calls.empty());
         }
      });
      EXPECT_EQ(outcome.exitCode, 0);
      if (c.expected >= 0) {
         // An answer taken from the settings is noted in the log with the question's id.
         EXPECT_THAT(outcome.output, HasSubstr("as the answer for 'msg.t.q'\n"));
      }
   }
}

TEST_F(MsgPost, QuestionsThroughTheListCallback)
{
   // The process-wide table has the console's question callback, which would fill the thread's
   // empty slot. It is therefore emptied, leaving the list callback alone.
   MsgCallbacks own = {};
   own.questionListCallback = QuestionList;
   MsgCallbacks global = {};
   // Saved before the change and put back at the end, since the process-wide table outlives this
   // test.
   Msg_GetCallbacks(&global);
   MsgCallbacks none = {};
   Msg_SetCallbacks(&none);
   Only(own);

   // Two buttons allow 0 and 1, so the 5 is refused and the list callback is asked again, under
   // the same rule as the plain one.
   seen.replies = {5, 1};
   EXPECT_EQ(Msg_Question(msgOKCancelButtons, 0, "@&!*@*@(msg.t.l)Sure?"), 1);
   EXPECT_THAT(seen.calls, ElementsAre("questionList Sure?\n", "questionList Sure?\n"));

   /* No callback at all: the default. */
   MsgCallbacks empty = {};
   Only(empty);
   EXPECT_EQ(Msg_Question(msgOKCancelButtons, 1, "@&!*@*@(msg.t.l)Sure?"), 1);
   Msg_SetCallbacks(&global);
}

TEST_F(MsgPost, HintResults)
{
   struct Case {
      std::vector<std::string> settings;
      Bool cancelAllowed;
      // What the callback would answer. Where the settings decide, it is chosen to differ from the
      // expected result or is not used.
      int reply;
      int expected;
      bool shown;
   };
   // A hint that is silenced reports that it was not shown instead of an answer, whereas a
   // question under "msg.autoAnswer" gives its default. The answer "cancel" counts only while
   // there is a Cancel button; without one the hint is shown and the callback's 0 means OK.
   const Case cases[] = {
      {{}, TRUE, 1, MSG_HINT_CANCEL, true},
      {{}, FALSE, 0, MSG_HINT_OK, true},
      {{"answer.msg.t.h=cancel"}, TRUE, 0, MSG_HINT_CANCEL, false},
      {{"answer.msg.t.h=OK"}, TRUE, 1, MSG_HINT_OK, false},
      {{"answer.msg.t.h=cancel"}, FALSE, 0, MSG_HINT_OK, true}, // no Cancel button to match
      {{"msg.autoAnswer=TRUE"}, TRUE, 0, MSG_HINT_NOT_SHOWN, false},
      {{"msg.noOK=TRUE"}, TRUE, 0, MSG_HINT_NOT_SHOWN, false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.settings));
      ChildOutcome outcome = WithSettings(c.settings, [&] {
         seen.replies = {c.reply};
         EXPECT_EQ(Msg_ShowHint(FALSE, c.cancelAllowed, "@&!*@*@(msg.t.h)Did you know %d?", 42),
                   c.expected);
         EXPECT_EQ(seen.calls.size(), c.shown ? 1u : 0u);
         if (c.shown) {
            EXPECT_THAT(seen.calls[0], HasSubstr("msg.t.h Did you know 42?\n"));
         }
      });
      EXPECT_EQ(outcome.exitCode, 0);
      // The log has the hint in all the cases, shown or not.
      EXPECT_THAT(outcome.output, HasSubstr("MsgHint: msg.t.h\nDid you know 42?\n---"));
   }
}

TEST_F(MsgPost, TheHintListCallbackHasTheLastWord)
{
   MsgCallbacks own = {};
   own.hintCallback = Hint;
   own.hintListCallback = HintList;
   Only(own);
   // Hint answers 0 for OK and HintList 1 for Cancel. Both are called, in that order, and the
   // result is the later answer.
   seen.replies = {0};
   MsgList *hint = MsgList_New("@&!*@*@(msg.t.h2)Look %s", "here");
   EXPECT_EQ(Msg_ShowHintMsgList(FALSE, TRUE, hint), MSG_HINT_CANCEL);
   // The hint is still the test's after the call and is freed here.
   MsgList_Free(hint);
   EXPECT_THAT(seen.calls,
               ElementsAre("hint cancel msg.t.h2 Look here\n", "hintList cancel Look here\n"));

   /* No message: nothing to show. */
   seen.calls.clear();
   EXPECT_EQ(Msg_ShowHintMsgList(FALSE, TRUE, NULL), MSG_HINT_NOT_SHOWN);
   EXPECT_TRUE(seen.calls.empty());
}

TEST_F(MsgPost, ProgressReachesBothCallbacksAndTheLastAnswers)
{
   EXPECT_EQ(Msg_Progress(40, TRUE, "@&!*@*@(msg.t.copy)Copying %s", "a.img"), 5);
   // Without a format the percentage is still reported: the callback gets a NULL id and an empty
   // text, not a NULL one.
   EXPECT_EQ(Msg_Progress(41, FALSE, NULL), 5);
   EXPECT_THAT(seen.calls,
               ElementsAre("progress msg.t.copy [Copying a.img] 40 c", "progress NULL [] 41"));

   MsgCallbacks own = {};
   // With both slots filled each report goes to the plain callback and then to the list one, whose
   // 6 is returned. The list callback gets NULL where the plain one gets the empty text.
   own.progressCallback = Progress;
   own.progressListCallback = ProgressList;
   Only(own);
   seen.calls.clear();
   EXPECT_EQ(Msg_Progress(7, FALSE, "@&!*@*@(msg.t.copy)Copying %s", "b"), 6);
   EXPECT_EQ(Msg_Progress(8, FALSE, NULL), 6);
   EXPECT_THAT(seen.calls,
               ElementsAre("progress msg.t.copy [Copying b] 7", "progressList Copying b\n7",
                           "progress NULL [] 8", "progressList NULL8"));
}

TEST_F(MsgPost, ProgressStepsScaleIntoTheWhole)
{
   struct Case {
      // The percentage within the current step, the step counted from 0, and the number of steps.
      int percent, step, steps;
      int shown; // -2: no call
   };
   // The whole is (100 * step + percent) / steps, rounded down: 50 in step 1 of 4 gives 150 / 4 =
   // 37, and 100 in step 3 of 4 gives 100. Percentages outside 0 to 100 are dropped. With no steps
   // the percentage is passed on unscaled, even -1.
   const Case cases[] = {
      {50, 1, 4, 37}, {0, 0, 4, 0},    {100, 3, 4, 100}, {50, 0, 3, 16},
      {-1, 1, 4, -2}, {101, 1, 4, -2}, {60, 5, 0, 60},   {-1, 0, 0, -1},
   };
   // Keeps just the plain callback, so one report makes one entry.
   MsgCallbacks own = {};
   own.progressCallback = Progress;
   Only(own);
   for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.percent) + " " + std::to_string(c.step) + "/" +
                   std::to_string(c.steps));
      seen.calls.clear();
      int result = Msg_ProgressStep(c.percent, c.step, c.steps, FALSE);
      // The mark is -2 because -1 is a percentage that can reach the callback.
      if (c.shown == -2) {
         EXPECT_EQ(result, 0);
         EXPECT_TRUE(seen.calls.empty());
      } else {
         EXPECT_EQ(result, 5);
         EXPECT_THAT(seen.calls, ElementsAre("progress NULL [] " + std::to_string(c.shown)));
      }
   }
}

TEST_F(MsgPost, AMalformedProgressFormatIsFatal)
{
   // An exclamation mark is not a conversion, so the format cannot be taken apart. The text is
   // held in a variable because the log has to quote it with its mark and id.
   static const char *bad = "@&!*@*@(msg.t.bad)%! nothing";
   // The call ends the process with exit code 1, so it has to happen in a child.
   ChildOutcome outcome = RunCheckedInChild([] { Msg_Progress(1, FALSE, bad, 1); });
   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(outcome.output, HasSubstr("Msg_Progress error: "));
   EXPECT_THAT(outcome.output, HasSubstr("format <@&!*@*@(msg.t.bad)%! nothing>"));
}

TEST_F(MsgPost, LazyProgress)
{
   MsgCallbacks own = {};
   Only(own);
   // With no lazy callbacks there is no handle. The other two calls accept the NULL that the start
   // gave, so a caller need not check it.
   EXPECT_EQ(Msg_LazyProgressStart(FALSE, "@&!*@*@(msg.t.z)zip %d", 1), nullptr);
   EXPECT_FALSE(Msg_LazyProgress(NULL, FALSE, 3, NULL));
   Msg_LazyProgressFinish(NULL);

   own.lazyProgressStartCallback = LazyStart;
   own.lazyProgressStartListCallback = LazyStartList;
   own.lazyProgressCallback = Lazy;
   own.lazyProgressEndCallback = LazyEnd;
   Only(own);
   // Both start callbacks run, and the handle from the list one is returned, replacing that of the
   // plain one.
   void *handle = Msg_LazyProgressStart(TRUE, "@&!*@*@(msg.t.z)zip %d", 1);
   EXPECT_EQ(handle, &handleB);
   EXPECT_TRUE(Msg_LazyProgress(handle, FALSE, 30, "@&!*@*@(msg.t.z)zip %d", 2));
   // Without a format the callback gets a NULL id and an empty text, as with ordinary progress.
   EXPECT_TRUE(Msg_LazyProgress(handle, FALSE, 60, NULL));
   Msg_LazyProgressFinish(handle);
   // The plain callbacks get the text without a line end; text made from a list has one. The "B"
   // in the later entries shows the returned handle being passed through unchanged.
   EXPECT_THAT(seen.calls,
               ElementsAre("lazyStart msg.t.z zip 1", "lazyStartList zip 1\n",
                           "lazy B msg.t.z [zip 2] 30", "lazy B NULL [] 60", "lazyEnd B"));
}

TEST_F(MsgPost, TheThreadsSlotsOverrideTheProcessWideOnesExceptTheExtraHook)
{
   MsgCallbacks global = {};
   // Keeps the process-wide table for the end of the test and shows its defaults: the console's
   // four callbacks, with no list variant for posts.
   Msg_GetCallbacks(&global);
   EXPECT_EQ(global.postCallback, MsgConsolePost);
   EXPECT_EQ(global.questionCallback, MsgConsoleQuestion);
   EXPECT_EQ(global.progressCallback, MsgConsoleProgress);
   EXPECT_EQ(global.hintCallback, MsgConsoleHint);
   EXPECT_EQ(global.postListCallback, nullptr);

   // The two tables fill different post slots, so the post below shows whether they are combined
   // slot by slot. Both set the extra hook, which must not combine.
   MsgCallbacks mine = {};
   mine.postCallback = Post;
   mine.extraCallback = Extra;
   Msg_SetCallbacks(&mine);
   MsgCallbacks own = {};
   own.postListCallback = PostList;
   own.extraCallback = Extra;
   Only(own);
   MsgCallbacks back = {};
   // Reading the thread's table gives what was set and does not fill empty slots from the
   // process-wide one.
   Msg_GetThreadCallbacks(&back);
   EXPECT_EQ(back.postListCallback, PostList);
   EXPECT_EQ(back.postCallback, nullptr);

   Msg_Append("@&!*@*@(msg.t.both)both");
   Msg_Post(MSG_INFO, NULL);
   // The list callback comes from the thread and the plain one from the process-wide table. There
   // is no hook entry, since the table from SetUp was replaced.
   EXPECT_THAT(seen.calls, ElementsAre("postList 0 both\n", "post"));

   seen.extraResult = 9;
   EXPECT_EQ(Msg_CallExtraHook(), 9);
   // The thread's table still has its extra hook here; only the process-wide slot is emptied.
   mine.extraCallback = NULL;
   Msg_SetCallbacks(&mine);
   EXPECT_EQ(Msg_CallExtraHook(), 0); // the thread's slot does not count

   // The defaults go back in, as later tests in this process count on them.
   Msg_SetCallbacks(&global);
}

TEST_F(MsgPost, ShutDownFreesEverythingAndTheNextUseStartsAfresh)
{
   // A shut-down drops state of the whole process, so it is kept to a child.
   ChildOutcome outcome = RunCheckedInChild([] {
      MsgCallbacks mine = {};
      mine.postCallback = Post;
      Msg_SetCallbacks(&mine);
      // Leaves a pending message and a changed table, so that the shut-down has both to give up.
      Msg_Append("@&!*@*@(msg.t.gone)gone");
      Msg_Shutdown();
      Msg_ForgetThread(); // nothing after a shut-down
      // A second shut-down in a row finds nothing left and must be harmless.
      Msg_Shutdown();

      // These reads are themselves uses after the shut-down and have to find the first state
      // again: no messages, the console's callbacks and no locale.
      EXPECT_FALSE(Msg_HasPending());
      MsgCallbacks global = {};
      Msg_GetCallbacks(&global);
      EXPECT_EQ(global.postCallback, MsgConsolePost);
      MsgCallbacks own = {};
      Msg_GetThreadCallbacks(&own);
      // SetUp had put Post here, so NULL shows that the thread's table went as well.
      EXPECT_EQ(own.postCallback, nullptr);
      EXPECT_EQ(Msg_CopyLocale(), nullptr);
      // Messages work again after the shut-down, and what they set up is given back by another
      // one.
      Msg_Append("@&!*@*@(msg.t.again)again");
      EXPECT_STREQ(Msg_GetMessagesAndReset(), "again\n");
      Msg_Shutdown();
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST_F(MsgPost, TheEntryPointThatDoesNothingAnswersTrue)
{
   ChildOutcome outcome = RunCheckedInChild([] {
      Msg_Append("@&!*@*@(msg.t.kept)kept");
      // The message appended before must still be pending afterwards, which shows that the call
      // left the thread's state alone.
      EXPECT_TRUE(Msg_Noop());
      EXPECT_STREQ(Msg_GetMessagesAndReset(), "kept\n");
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

} // namespace
