/*
 * Lists of localizable messages. Library operations that can fail for more
 * than one reason add messages to a list their caller passes in; the caller
 * later logs it, joins it into one text, posts it or frees it. A message
 * keeps its id, its format and its gathered arguments (msgfmt.h), so it can
 * be formatted later, possibly with a translated format.
 *
 * Message texts carry their id in front of the English text:
 * "@&!*@*@(" + id + ")" + text, as in
 *
 *    MsgList *messages = NULL;
 *    MsgList_Append(&messages, "@&!*@*@(msg.a.b)Cannot open %s\n", path);
 *    char *text = MsgList_Join(messages);   // newest first; caller frees
 *    MsgList_Free(messages);
 *
 * A list is the pointer to its first node; new messages go in front, so a
 * list runs newest first. It belongs to whoever holds the head pointer and
 * is used by one thread at a time. Allocation failure is fatal.
 */
#pragma once

#include <cstdarg>

#include "lib/public/csTypes.h"
#include "lib/public/msgfmt.h"

/* The marker that opens a message text, without its '('. */
#define MSG_MAGIC "@&!*@*@"
#define MSG_MAGIC_LEN 7

typedef struct MsgList {
   struct MsgList *next; // older message, NULL at the end
   char *id;             // from the marker, or "msg.literal"
   char *format;         // the text after the marker
   MsgFmtArg *args;      // NULL when there are none
   unsigned numArgs;
} MsgList;

/* Add one message; with a NULL list pointer nothing happens. A bad format is fatal. */
void MsgList_Append(MsgList **list, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
void MsgList_VAppend(MsgList **list, const char *format, va_list arguments);

/* Add a message whose text has no arguments. */
void MsgList_AddText(MsgList **list, const char *text);

/* A new list of one message. */
MsgList *MsgList_VCreate(const char *format, va_list arguments);
MsgList *MsgList_New(const char *format, ...) CS_PRINTF_FORMAT(1, 2);
MsgList *MsgList_CreateStr(const char *text);

/* Puts all of messages in front of *list and takes ownership of messages. */
void MsgList_Splice(MsgList **list, MsgList *messages);

/* A copy with the same messages in the same order; NULL for NULL. */
MsgList *MsgList_Duplicate(const MsgList *list);

/* The id of the message added first (owned by the list); NULL for an empty list. */
const char *MsgList_OldestId(const MsgList *list);

/* Every message formatted, newest first, each ending in one newline; NULL when empty. */
char *MsgList_Join(const MsgList *list);

/* Writes every message to the log, newest first: "[id] text". */
void MsgList_Log(const MsgList *list);

/* The text after the marker, or the string itself when it has none. */
const char *MsgList_StripId(const char *string);

void MsgList_Free(MsgList *list);
