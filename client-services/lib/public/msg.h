/*
 * The calling thread's pending messages: library operations append
 * localizable messages (msgList.h) here when they fail, and a caller later
 * logs them, takes them or drops them.
 *
 *    Msg_Append("@&!*@*@(msg.x.failed)Unable to open %s: %s\n", path, Err_ErrnoToString(e));
 *    if (Msg_HasPending()) {
 *       MsgList *messages = Msg_TakePending();   // oldest first; caller frees
 *       ...
 *       MsgList_Free(messages);
 *    }
 *
 * Each thread has its own list (kept oldest first), created on its first
 * use; Msg_ForgetThread releases it. The process-wide table of threads is
 * guarded by the recursive lock "msgLock".
 */
#pragma once

#include <cstdarg>

#include "lib/public/csTypes.h"
#include "lib/public/msgList.h"

/* Hint results. */
enum { MSG_HINT_OK = 0, MSG_HINT_CANCEL = 1, MSG_HINT_NOT_SHOWN = 2 };

/*
 * The ways messages reach a user interface. NULL slots are not installed.
 * A thread's own table overrides the process-wide one slot by slot (all but
 * extraCallback).
 */
typedef struct MsgCallbacks {
   void (*postCallback)(int severity, const char *id, const char *text);
   int (*questionCallback)(const char *const *labels, int defaultIndex, const char *id,
                           const char *text);
   int (*progressCallback)(const char *id, const char *text, int percent, Bool cancellable);
   int (*hintCallback)(Bool cancelAllowed, const char *id, const char *text);
   void *(*lazyProgressStartCallback)(const char *id, const char *text, Bool cancellable);
   Bool (*lazyProgressCallback)(void *handle, const char *id, const char *text, Bool cancellable,
                                int percent);
   void (*lazyProgressEndCallback)(void *handle);
   void (*postListCallback)(int severity, const MsgList *messages);
   int (*questionListCallback)(const char *const *buttons, int defaultIndex,
                               const MsgList *messages);
   int (*progressListCallback)(const MsgList *messages, int percent, Bool cancellable);
   int (*hintListCallback)(Bool cancelAllowed, const MsgList *messages);
   void *(*lazyProgressStartListCallback)(const MsgList *messages);
   int (*extraCallback)(void);
   void (*postHookCallback)(int severity, const MsgList *messages);
} MsgCallbacks;

/* Appends one message; a format whose arguments cannot be gathered is fatal. */
void Msg_Append(const char *format, ...) CS_PRINTF_FORMAT(1, 2);
void Msg_AppendV(const char *format, va_list arguments);

/* Appends a message made from a literal text (no conversions are read). */
void Msg_AppendText(const char *text);

/* Appends copies of all of list's messages, oldest first (NULL allowed). */
void Msg_AppendMsgList(const MsgList *list);

Bool Msg_HasPending(void);

/* The pending messages, oldest first, still owned by the thread. */
const MsgList *Msg_PeekPending(void);

/* The pending messages, oldest first, now the caller's; the thread's list is empty. */
MsgList *Msg_TakePending(void);

/* Drops the pending messages, logging them first when log is TRUE. */
void Msg_Reset(Bool log);

/* Takes, logs and frees the pending messages. */
void Msg_LogPending(void);

/* Releases the calling thread's record and its pending messages; nothing after a shut-down. */
void Msg_ForgetThread(void);

/* Copy a table into or out of the calling thread's record. */
void Msg_SetThreadCallbacks(const MsgCallbacks *callbacks);
void Msg_GetThreadCallbacks(MsgCallbacks *callbacks);
