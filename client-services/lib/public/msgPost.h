/*
 * Showing messages to the user: posting the calling thread's pending
 * messages, asking a question, showing a hint or a progress indication,
 * through a table of callbacks (msg.h) a user interface installs; the
 * console versions (msgConsole.h) are installed until then.
 *
 *    Msg_Append("@&!*@*@(msg.x.failed)Cannot open %s\n", path);
 *    Msg_Post(MSG_ERROR, NULL);                      // shows and drops the pending messages
 *    int reply = Msg_Question(msgYesNoButtons, 1, "@&!*@*@(msg.x.retry)Try again?");
 *
 * A setting "answer.<id>" naming a button's label, or "msg.autoAnswer",
 * answers a question or a post without showing it. The process-wide table
 * is guarded by "msgLock"; callbacks run with it released, on the caller's
 * thread.
 */
#pragma once

#include <cstdarg>

#include "lib/public/csTypes.h"
#include "lib/public/msg.h"
#include "lib/public/msgList.h"

/* Severities of a post. */
enum {
   MSG_INFO = 0,
   MSG_INFO_TIMEOUT = 1,
   MSG_WARNING = 2,
   MSG_ERROR = 3,
   MSG_CONFIG_EDITOR = 4,
   MSG_HOME_PAGE_INFO = 8,
};

/* NULL-terminated button lists of marked labels. */
extern const char *const msgOKButtons[];
extern const char *const msgOKCancelButtons[];
extern const char *const msgYesNoButtons[];
extern const char *const msgRetryCancelButtons[];
extern const char *const msgRetryAbortButtons[];

/* Posts the pending messages (nothing without any); a NULL id takes the oldest message's. */
void Msg_Post(int severity, const char *id);
void Msg_PostFormat(int severity, const char *markedFormat, ...) CS_PRINTF_FORMAT(2, 3);
/* Appends copies of the list's messages, then posts with the id of its newest one. */
void Msg_PostList(int severity, const MsgList *messages);

/* The index of the chosen button; the default when no valid reply can be had. */
int Msg_Question(const char *const *buttons, int defaultIndex, const char *markedFormat, ...)
   CS_PRINTF_FORMAT(3, 4);

/* MSG_HINT_OK, MSG_HINT_CANCEL or MSG_HINT_NOT_SHOWN. */
int Msg_ShowHint(Bool ignored, Bool cancelAllowed, const char *markedFormat, ...)
   CS_PRINTF_FORMAT(3, 4);
int Msg_ShowHintMsgList(Bool ignored, Bool cancelAllowed, const MsgList *messages);

/* A NULL format shows no text. A format whose arguments cannot be gathered is fatal. */
int Msg_Progress(int percent, Bool cancellable, const char *markedFormat, ...)
   CS_PRINTF_FORMAT(3, 4);
/* percent of step (0-based) of steps, scaled into the whole. */
int Msg_ProgressStep(int percent, int step, int steps, Bool cancellable);
/* NULL when no lazy-progress callback is installed. */
void *Msg_LazyProgressStart(Bool cancellable, const char *markedFormat, ...) CS_PRINTF_FORMAT(2, 3);
Bool Msg_LazyProgress(void *handle, Bool cancellable, int percent, const char *markedFormat, ...)
   CS_PRINTF_FORMAT(4, 5);
void Msg_LazyProgressFinish(void *handle);
/* 0 without an extraCallback. */
int Msg_CallExtraHook(void);
/* Does nothing (does not even set the facility up) and answers TRUE; lib/README.md names it. */
Bool Msg_Noop(void);

/* Copy a table into or out of the process-wide state. */
void Msg_SetCallbacks(const MsgCallbacks *callbacks);
void Msg_GetCallbacks(MsgCallbacks *callbacks);

/* Frees everything of the facility; a later use sets it up again. */
void Msg_Shutdown(void);
