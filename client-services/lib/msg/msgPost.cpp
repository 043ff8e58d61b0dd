/*
 * Posting, questions, hints and progress through the callback tables. The
 * process-wide table is copied under the lock and the thread's own slots
 * laid over it, so callbacks always run with the lock released and may
 * themselves use the facility.
 */
#include "lib/public/msgPost.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/msg/msgInt.h"
#include "lib/public/config.h"
#include "lib/public/log.h"
#include "lib/public/msgConsole.h"
#include "lib/public/msgLocalize.h"
#include "lib/public/msgfmt.h"
#include "lib/public/util.h"
#include "lib/user/msgInt.h"

#define VERIFY_SOURCE_FILE "lib/user/msg"
#include "lib/public/csVerify.h"

// In these tables a label's position is the reply that stands for it, so reordering changes what
// callers receive. The closing NULL is what CountButtons looks for, and an underscore marks the
// access key.
const char *const msgOKButtons[] = {"@&!*@*@(button.ok)OK", NULL};
// MsgHint relies on this order: index 0 is reported as MSG_HINT_OK and index 1 as MSG_HINT_CANCEL.
const char *const msgOKCancelButtons[] = {"@&!*@*@(button.ok)OK", "@&!*@*@(button.cancel)Cancel",
                                          NULL};
const char *const msgYesNoButtons[] = {"@&!*@*@(button.yes)_Yes", "@&!*@*@(button.no)_No", NULL};
const char *const msgRetryCancelButtons[] = {"@&!*@*@(button.retry)_Retry",
                                             "@&!*@*@(button.cancel)Cancel", NULL};
const char *const msgRetryAbortButtons[] = {"@&!*@*@(button.retry)_Retry",
                                            "@&!*@*@(button.abort)Cancel", NULL};

namespace {

// Labels after the ninth are not counted, so they are neither offered to the text callback nor
// accepted as a reply.
constexpr unsigned kMaxButtons = 9;
constexpr char kDashes[] = "----------------------------------------\n";

/* Under the lock; NULL until the first use after set-up. */
MsgCallbacks *gCallbacks = NULL;

// The caller holds the lock, both for the creation on first use and for as long as it reads
// through the pointer. The four plain callbacks start out as the console ones; calloc leaves the
// remaining slots NULL, meaning not installed.
MsgCallbacks *
GlobalCallbacks(void)
{
   if (gCallbacks == NULL) {
      gCallbacks = static_cast<MsgCallbacks *>(Util_SafeCalloc(1, sizeof(MsgCallbacks)));
      gCallbacks->postCallback = MsgConsolePost;
      gCallbacks->questionCallback = MsgConsoleQuestion;
      gCallbacks->progressCallback = MsgConsoleProgress;
      gCallbacks->hintCallback = MsgConsoleHint;
   }
   return gCallbacks;
}

// A template because the slots have different function types. A NULL slot of the thread leaves the
// process-wide one in force, so a thread can replace a callback but cannot switch it off.
template <typename Slot>
void
Overlay(Slot &global, Slot own)
{
   if (own != NULL) {
      global = own;
   }
}

// Returns the table by value, so a callback that changes the process-wide table does not disturb
// the call in progress. A slot added to MsgCallbacks needs its own Overlay line here, or a
// thread's setting for it has no effect.
MsgCallbacks
EffectiveCallbacks(void)
{
   MXUserRecLock *lock = MsgModuleInit();
   const MsgCallbacks &own = MsgGetThreadRecord()->callbacks;
   MsgCallbacks effective;

   MXUser_AcquireRecLock(lock);
   effective = *GlobalCallbacks();
   MXUser_ReleaseRecLock(lock);
   Overlay(effective.postCallback, own.postCallback);
   Overlay(effective.questionCallback, own.questionCallback);
   Overlay(effective.progressCallback, own.progressCallback);
   Overlay(effective.hintCallback, own.hintCallback);
   Overlay(effective.lazyProgressStartCallback, own.lazyProgressStartCallback);
   Overlay(effective.lazyProgressCallback, own.lazyProgressCallback);
   Overlay(effective.lazyProgressEndCallback, own.lazyProgressEndCallback);
   Overlay(effective.postListCallback, own.postListCallback);
   Overlay(effective.questionListCallback, own.questionListCallback);
   Overlay(effective.progressListCallback, own.progressListCallback);
   Overlay(effective.hintListCallback, own.hintListCallback);
   Overlay(effective.lazyProgressStartListCallback, own.lazyProgressStartListCallback);
   Overlay(effective.postHookCallback, own.postHookCallback);
   return effective;
}

/* The newest message of a pending list (kept oldest first). */
const MsgList *
Newest(const MsgList *pending)
{
   // An empty list gives NULL. Msg_PostFormat and Msg_Question use the result at once, which
   // relies on the message they have just appended.
   while (pending != NULL && pending->next != NULL) {
      pending = pending->next;
   }
   return pending;
}

// The blank is passed separately so that a message without a caption leaves no trailing space:
// "Msg_Post: Warning" but "Msg_Question:".
void
LogList(const char *tag, const char *blank, const char *caption, const MsgList *messages)
{
   Log("%s:%s%s\n", tag, blank, caption);
   MsgList_Log(messages);
   Log("%s", kDashes);
}

/* A label without its access-key underscores, for comparing answers. */
std::string
WithoutUnderscores(const char *text)
{
   std::string out;

   // Drops doubled underscores entirely, unlike RemoveAccessKeys. That does no harm because the
   // answer and the label both go through here before they are compared.
   for (const char *c = text; *c != '\0'; c++) {
      if (*c != '_') {
         out += *c;
      }
   }
   return out;
}

// A NULL table counts as empty. The entry is read before the limit is tested, so a table of nine
// labels still needs its closing NULL.
unsigned
CountButtons(const char *const *buttons)
{
   unsigned count = 0;

   while (buttons != NULL && buttons[count] != NULL && count < kMaxButtons) {
      count++;
   }
   return count;
}

/* 0 unanswered, 1 by the built-in default, 2 by a configured answer. */
int
MsgIsAnswered(const char *const *buttons, int defaultIndex, const char *id, int *index)
{
   unsigned count = CountButtons(buttons);
   char *answer = id == NULL ? NULL : Config_GetString(NULL, "answer.%s", id);

   // The configured answer is compared with the English label, whatever the locale, and without
   // regard to case. For id "disk.full", an entry answer.disk.full of "yes" matches "_Yes" in
   // msgYesNoButtons and gives index 0 and result 2. An answer that matches no label is passed
   // over, and msg.autoAnswer still applies.
   if (answer != NULL) {
      std::string wanted = WithoutUnderscores(answer);

      for (unsigned i = 0; i < count; i++) {
         std::string label = WithoutUnderscores(MsgList_StripId(buttons[i]));

         if (strcasecmp(label.c_str(), wanted.c_str()) == 0) {
            Log("%s: Using config default '%s' as the answer for '%s'\n", "MsgIsAnswered", answer,
                id);
            free(answer);
            if (index != NULL) {
               *index = (int)i;
            }
            return 2;
         }
      }
      free(answer);
   }
   if (Config_GetBool(FALSE, "msg.autoAnswer")) {
      // The range test protects the table lookup for the log line. The default index itself is
      // handed back unchanged, even when it names no button.
      char *label = defaultIndex >= 0 && (unsigned)defaultIndex < count
                       ? Msg_LocalizeButtonText(buttons[defaultIndex])
                       : Util_SafeStrdup("");

      Log("%s: Using builtin default '%s' as the answer for '%s'\n", "MsgIsAnswered", label,
          id == NULL ? "" : id);
      free(label);
      if (index != NULL) {
         *index = defaultIndex;
      }
      return 1;
   }
   return 0;
}

/* Gathers the arguments of a progress text, or ends the process as the caller's tag. */
MsgList *
ProgressMessage(const char *tag, const char *markedFormat, va_list arguments)
{
   MsgFmtArg *args = NULL;
   int count = 0;
   char *error = NULL;
   va_list copy;

   // Gathering the arguments uses up a va_list, and MsgList_VCreate below needs the list from its
   // start, so the check works on a copy.
   va_copy(copy, arguments);
   if (!MsgFmt_GetArgsBasic(MsgList_StripId(markedFormat), copy, &args, &count, &error)) {
      Panic("%s error: %s\nformat <%s>\n", tag, error, markedFormat);
   }
   va_end(copy);
   // The gathered arguments served just to check the format, so that a bad one ends the process
   // under the name of the calling function.
   MsgFmt_FreeArgs(args, count);
   return MsgList_VCreate(markedFormat, arguments);
}

/* The localized text of one message, without the line end the list text gives it. */
char *
MessageText(const MsgList *message)
{
   // A shallow copy with next cleared makes Msg_ListText stop after this message without altering
   // the caller's list. It shares its strings with the original and is not freed.
   MsgList single = *message;
   char *text;
   size_t length;

   single.next = NULL;
   text = Msg_ListText(&single);
   length = strlen(text);
   // Msg_ListText ends each message with a line end, which does not belong in a progress display.
   // One is removed, so "Copying\n" becomes "Copying".
   if (length > 0 && text[length - 1] == '\n') {
      text[length - 1] = '\0';
   }
   return text;
}

// Settles a hint in a fixed order: a configured answer, automatic answering, msg.noOK, and last
// the callbacks. The id comes from the first message, while the text covers the whole list. The
// caller keeps ownership of the list.
int
MsgHint(Bool cancelAllowed, const MsgList *message)
{
   MsgCallbacks callbacks = EffectiveCallbacks();
   const char *id = message->id;
   char *english = MsgList_Join(message);
   int index = 0;
   int answered;
   int result = MSG_HINT_NOT_SHOWN;

   Log("%s: %s\n%s---------------------------------------\n", "MsgHint", id,
       english == NULL ? "" : english);
   free(english);
   // Cancel can be a configured answer just when the hint allows it; otherwise the table holds OK
   // alone and "Cancel" matches nothing.
   answered = MsgIsAnswered(cancelAllowed ? msgOKCancelButtons : msgOKButtons, 0, id, &index);
   if (answered == 2) {
      return index == 0 ? MSG_HINT_OK : MSG_HINT_CANCEL;
   }
   // Automatic answering suppresses the hint but does not count as a press of OK, so callers can
   // tell it from a configured answer.
   if (answered == 1) {
      return MSG_HINT_NOT_SHOWN;
   }
   if (Config_GetBool(FALSE, "msg.noOK")) {
      Log("%s: Not showing hint %s (%s).\n", "MsgHint", id, "msg.noOK");
      return MSG_HINT_NOT_SHOWN;
   }
   if (callbacks.hintCallback != NULL) {
      char *text = Msg_ListText(message);

      result = callbacks.hintCallback(cancelAllowed, id, text);
      free(text);
   }
   // Both kinds of callback run when both are installed, and the result of the list callback
   // replaces that of the text callback.
   if (callbacks.hintListCallback != NULL) {
      result = callbacks.hintListCallback(cancelAllowed, message);
   }
   return result;
}

} // namespace

// The captions are constant strings that must not be freed. They keep their ids so they can be
// localized; Msg_Post strips the id for its log line.
const char *
MsgSeverityCaption(int severity)
{
   switch (severity) {
      case MSG_INFO:
      case MSG_INFO_TIMEOUT:
         return "@&!*@*@(msg.msg.info)Information";
      case MSG_WARNING:
         return "@&!*@*@(msg.msg.warning)Warning";
      case MSG_ERROR:
         return "@&!*@*@(msg.msg.error)Error";
      case MSG_CONFIG_EDITOR:
         return "@&!*@*@(msg.msg.configEditor)Configuration editor";
      case MSG_HOME_PAGE_INFO:
         return "@&!*@*@(msg.msg.homePageInfo)Home page information";
      default:
         return "";
   }
}

// Posts all pending messages as one and empties the list. Without an id the oldest message
// supplies it, and if nothing is pending either, the call does nothing.
void
Msg_Post(int severity, const char *id)
{
   MsgCallbacks callbacks = EffectiveCallbacks();
   const char *caption = MsgList_StripId(MsgSeverityCaption(severity));
   MsgList *pending;
   char *postId;

   if (id == NULL) {
      const MsgList *oldest = Msg_PeekPending();

      if (oldest == NULL) {
         return;
      }
      id = oldest->id;
   }
   // The id may point into the pending list, as it does when Msg_PostFormat calls, so a copy is
   // made before the list is taken.
   postId = Util_SafeStrdup(id);
   // Taken before any callback runs, so a callback that appends or posts messages works on a fresh
   // pending list and does not see these again.
   pending = Msg_TakePending();
   LogList("Msg_Post", *caption == '\0' ? "" : " ", caption, pending);
   // Runs ahead of the tests below, so the hook also learns of messages that are then answered
   // automatically or suppressed.
   if (callbacks.postHookCallback != NULL) {
      callbacks.postHookCallback(severity, pending);
   }
   // OK is the one possible answer, so any non-zero result means there is nothing to show and the
   // index is not asked for.
   if (MsgIsAnswered(msgOKButtons, 0, postId, NULL) != 0) {
      /* Answered: nothing is shown. */
   } else if (severity != MSG_ERROR && Config_GetBool(FALSE, "msg.noOK")) {
      // With msg.noOK a message other than an error is written as a warning instead of shown,
      // unless msg.noOKnoWarning silences that too. Errors still reach the callbacks.
      if (!Config_GetBool(FALSE, "msg.noOKnoWarning")) {
         char *text = Msg_ListText(pending);

         Warning("MSG: %s\n", text);
         free(text);
      }
   } else {
      // Both callbacks run if installed, the list one first. This differs from Msg_Question, where
      // the text callback excludes the list callback.
      if (callbacks.postListCallback != NULL) {
         callbacks.postListCallback(severity, pending);
      }
      if (callbacks.postCallback != NULL) {
         char *text = Msg_ListText(pending);

         callbacks.postCallback(severity, postId, text);
         free(text);
      }
   }
   free(postId);
   MsgList_Free(pending);
}

void
Msg_PostFormat(int severity, const char *markedFormat, ...)
{
   va_list arguments;

   va_start(arguments, markedFormat);
   Msg_AppendV(markedFormat, arguments);
   va_end(arguments);
   // Posts under the id of the message just added, but earlier pending messages go out with it.
   // With A pending and B posted here, the text is A then B and the id is B's.
   Msg_Post(severity, Newest(Msg_PeekPending())->id);
}

void
Msg_PostList(int severity, const MsgList *messages)
{
   Msg_AppendMsgList(messages);
   // Messages already pending are posted together with these, under the id of the first one passed
   // in. A NULL list leaves the choice of id to Msg_Post.
   Msg_Post(severity, messages == NULL ? NULL : messages->id);
}

// Returns the index of the chosen button. The question joins the pending messages, so they are
// shown with it as its context and removed from the list. An answer from the configuration comes
// first, then the text callback, then the list callback, and last the default index.
int
Msg_Question(const char *const *buttons, int defaultIndex, const char *markedFormat, ...)
{
   MsgCallbacks callbacks = EffectiveCallbacks();
   unsigned count = CountButtons(buttons);
   MsgList *pending;
   char *id;
   int reply = 0;
   bool asked = false;
   va_list arguments;

   va_start(arguments, markedFormat);
   Msg_AppendV(markedFormat, arguments);
   va_end(arguments);
   // Copied while the message is still pending; the log line at the end and the callbacks use this
   // copy.
   id = Util_SafeStrdup(Newest(Msg_PeekPending())->id);
   pending = Msg_TakePending();
   LogList("Msg_Question", "", "", pending);

   if (MsgIsAnswered(buttons, defaultIndex, id, &reply) != 0) {
      asked = true;
   } else if (callbacks.questionCallback != NULL) {
      std::vector<char *> labels;
      char *text = Msg_ListText(pending);

      for (unsigned i = 0; i < count; i++) {
         // The text callback gets labels that are already localized, still with their access keys.
         // The list callback below receives the marked table and has to localize the labels
         // itself.
         labels.push_back(Msg_Localize(buttons[i]));
      }
      // Ends the array like the static tables. The loop that frees the labels meets this entry
      // too, which is harmless as free ignores NULL.
      labels.push_back(NULL);
      reply = callbacks.questionCallback(labels.data(), defaultIndex, id, text);
      // An index outside the table gets one more try. With two buttons a reply of 5 asks again,
      // and a second 5 falls through to the default below.
      if (reply < 0 || (unsigned)reply >= count) {
         Log("%s: Invalid reply: %u (max = %u). Reposting question.\n", "MsgQuestion",
             (unsigned)reply, count - 1);
         reply = callbacks.questionCallback(labels.data(), defaultIndex, id, text);
      }
      for (char *label : labels) {
         free(label);
      }
      free(text);
      // Tells a real reply from the initial 0, which would otherwise pass as a choice of the first
      // button when no callback is installed.
      asked = true;
   } else if (callbacks.questionListCallback != NULL) {
      reply = callbacks.questionListCallback(buttons, defaultIndex, pending);
      if (count == 0 || reply < 0 || (unsigned)reply >= count) {
         Log("%s: Invalid reply: %u (max = %u). Reposting question.\n", "MsgQuestion",
             (unsigned)reply, count - 1);
         reply = callbacks.questionListCallback(buttons, defaultIndex, pending);
      }
      asked = true;
   }
   if (!asked || reply < 0 || (unsigned)reply >= count) {
      Log("%s: Invalid reply: %u (max = %u).  Using default value.\n", "MsgQuestion",
          (unsigned)reply, count - 1);
      reply = defaultIndex;
   }
   Log("%s: %s reply=%d\n", "MsgQuestion", id, reply);
   free(id);
   MsgList_Free(pending);
   return reply;
}

// The message is built on its own and never joins the pending list, so a hint neither shows nor
// clears pending messages.
int
Msg_ShowHint(Bool ignored, Bool cancelAllowed, const char *markedFormat, ...)
{
   MsgList *message;
   va_list arguments;
   int result;

   (void)ignored;
   va_start(arguments, markedFormat);
   message = MsgList_VCreate(markedFormat, arguments);
   va_end(arguments);
   result = MsgHint(cancelAllowed, message);
   MsgList_Free(message);
   return result;
}

int
Msg_ShowHintMsgList(Bool ignored, Bool cancelAllowed, const MsgList *messages)
{
   (void)ignored;
   // MsgHint reads the id of the first message, so an empty list has to be turned away here.
   return messages == NULL ? MSG_HINT_NOT_SHOWN : MsgHint(cancelAllowed, messages);
}

// A NULL format reports the percentage alone: the text callback gets a NULL id and an empty text,
// the list callback a NULL message.
int
Msg_Progress(int percent, Bool cancellable, const char *markedFormat, ...)
{
   MsgCallbacks callbacks = EffectiveCallbacks();
   MsgList *message = NULL;
   int result = 0;

   if (markedFormat != NULL) {
      va_list arguments;

      va_start(arguments, markedFormat);
      message = ProgressMessage("Msg_Progress", markedFormat, arguments);
      va_end(arguments);
   }
   if (callbacks.progressCallback != NULL) {
      char *text = message == NULL ? Util_SafeStrdup("") : MessageText(message);

      result = callbacks.progressCallback(message == NULL ? NULL : message->id, text, percent,
                                          cancellable);
      free(text);
   }
   // When both callbacks are installed, this result overwrites the one from the text callback.
   if (callbacks.progressListCallback != NULL) {
      result = callbacks.progressListCallback(message, percent, cancellable);
   }
   MsgList_Free(message);
   return result;
}

// Maps the percentage within one step onto the whole run. With step 1 of 4 at 50 percent, start is
// 25 and end is 50, so 37 is reported. Steps count from 0, and with steps 0 the percentage is
// passed on unchanged.
int
Msg_ProgressStep(int percent, int step, int steps, Bool cancellable)
{
   MsgCallbacks callbacks = EffectiveCallbacks();
   int result = 0;

   if (steps != 0) {
      int start = step * 100 / steps;
      // Computed from the next step rather than by adding a fixed width, so the ranges meet
      // despite integer division: three steps cover 0 to 33, 33 to 66 and 66 to 100.
      int end = (step + 1) * 100 / steps;

      // These two values are not scaled; inside a multi-step run they are dropped without calling
      // anything.
      if (percent == -1 || percent == 101) {
         return 0;
      }
      percent = start + (end - start) * percent / 100;
   }
   if (callbacks.progressCallback != NULL) {
      result = callbacks.progressCallback(NULL, "", percent, cancellable);
   }
   if (callbacks.progressListCallback != NULL) {
      result = callbacks.progressListCallback(NULL, percent, cancellable);
   }
   return result;
}

// Returns the callback's handle, which the caller passes to Msg_LazyProgress and
// Msg_LazyProgressFinish. NULL comes back when no start callback is installed, before the message
// is even built.
void *
Msg_LazyProgressStart(Bool cancellable, const char *markedFormat, ...)
{
   MsgCallbacks callbacks = EffectiveCallbacks();
   MsgList *message;
   void *handle = NULL;
   va_list arguments;

   if (callbacks.lazyProgressStartCallback == NULL &&
       callbacks.lazyProgressStartListCallback == NULL) {
      return NULL;
   }
   va_start(arguments, markedFormat);
   message = ProgressMessage("Msg_LazyProgressStart", markedFormat, arguments);
   va_end(arguments);
   if (callbacks.lazyProgressStartCallback != NULL) {
      char *text = MessageText(message);

      handle = callbacks.lazyProgressStartCallback(message->id, text, cancellable);
      free(text);
   }
   // If both start callbacks are installed, the handle from this one is returned and the earlier
   // one is lost to the caller. The message is freed right after, so a callback must copy what it
   // wants to keep.
   if (callbacks.lazyProgressStartListCallback != NULL) {
      handle = callbacks.lazyProgressStartListCallback(message);
   }
   MsgList_Free(message);
   return handle;
}

Bool
Msg_LazyProgress(void *handle, Bool cancellable, int percent, const char *markedFormat, ...)
{
   MsgCallbacks callbacks = EffectiveCallbacks();
   MsgList *message;
   char *text;
   Bool result;
   va_list arguments;

   if (callbacks.lazyProgressCallback == NULL) {
      return FALSE;
   }
   // Handled before va_start because there is nothing to format: the callback gets a NULL id and
   // an empty text along with the new percentage.
   if (markedFormat == NULL) {
      return callbacks.lazyProgressCallback(handle, NULL, "", cancellable, percent);
   }
   va_start(arguments, markedFormat);
   message = ProgressMessage("Msg_LazyProgress", markedFormat, arguments);
   va_end(arguments);
   text = MessageText(message);
   result = callbacks.lazyProgressCallback(handle, message->id, text, cancellable, percent);
   free(text);
   MsgList_Free(message);
   return result;
}

// The handle is passed on as it is, even when it is NULL, so the end callback has to cope with
// that.
void
Msg_LazyProgressFinish(void *handle)
{
   MsgCallbacks callbacks = EffectiveCallbacks();

   if (callbacks.lazyProgressEndCallback != NULL) {
      callbacks.lazyProgressEndCallback(handle);
   }
}

int
Msg_CallExtraHook(void)
{
   MXUserRecLock *lock = MsgModuleInit();
   int (*extra)(void);

   /* Only the process-wide table has this slot. */
   MXUser_AcquireRecLock(lock);
   extra = GlobalCallbacks()->extraCallback;
   MXUser_ReleaseRecLock(lock);
   // Called after the lock is released, from the pointer copied above, so the hook may use the
   // facility itself. Without a hook the result is 0.
   return extra == NULL ? 0 : extra();
}

Bool
Msg_Noop(void)
{
   return TRUE;
}

// Replaces the whole table by value, so the caller's structure need not outlive the call. Slots
// left NULL become uninstalled and do not fall back to the console ones; to change a single slot,
// start from the table that Msg_GetCallbacks returns.
void
Msg_SetCallbacks(const MsgCallbacks *callbacks)
{
   MXUserRecLock *lock = MsgModuleInit();

   MXUser_AcquireRecLock(lock);
   *GlobalCallbacks() = *callbacks;
   MXUser_ReleaseRecLock(lock);
}

// Fills in the process-wide table alone; slots the thread has set for itself are not included. The
// copy does not follow later changes.
void
Msg_GetCallbacks(MsgCallbacks *callbacks)
{
   MXUserRecLock *lock = MsgModuleInit();

   MXUser_AcquireRecLock(lock);
   *callbacks = *GlobalCallbacks();
   MXUser_ReleaseRecLock(lock);
}

void
Msg_Shutdown(void)
{
   MXUserRecLock *lock = MsgModuleInit();

   // Comes first and takes the lock on its own, so the lock is not yet held here.
   MsgLocalizeShutdown();
   MXUser_AcquireRecLock(lock);
   free(gCallbacks);
   // Reset so that a later use builds the console table afresh in GlobalCallbacks.
   gCallbacks = NULL;
   MXUser_ReleaseRecLock(lock);
   // Has to stay last, as the steps above still need the lock obtained from MsgModuleInit.
   MsgModuleShutdown();
}
