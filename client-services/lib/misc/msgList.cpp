/*
 * Message lists: nodes of id, format and gathered arguments, newest in
 * front. A text with a marker keeps its id and becomes the node's format; a
 * text without one becomes the single "%s" argument of a "msg.literal"
 * message, so its '%' characters are never read as conversions.
 */
#include "lib/public/msgList.h"

#include <cstdlib>
#include <cstring>

#include "lib/public/log.h"
#include "lib/public/str.h"
#include "lib/public/util.h"

namespace {

// Carries a marker itself, which is what ends the detour of MsgList_VAppend through MsgList_Append
// after one round.
constexpr char kLiteralFormat[] = MSG_MAGIC "(msg.literal)%s";

/* The id's start and length, and the text after the marker; FALSE without a marker. */
Bool
SplitMarker(const char *text, const char **id, size_t *idLength, const char **rest)
{
   // The results point into text, and nothing is copied. The marker followed by "(msg.disk)Full:
   // %s" gives the id "msg.disk" with length 8 and the rest "Full: %s". Without a marker the
   // outputs stay unset.
   if (text == NULL || strncmp(text, MSG_MAGIC, MSG_MAGIC_LEN) != 0 || text[MSG_MAGIC_LEN] != '(') {
      return FALSE;
   }
   const char *start = text + MSG_MAGIC_LEN + 1;
   const char *close = strchr(start, ')');
   if (close == NULL) {
      return FALSE;
   }
   *id = start;
   *idLength = (size_t)(close - start);
   *rest = close + 1;
   return TRUE;
}

// The node owns copies of both texts. It starts unlinked and without arguments; the caller fills
// in the rest.
MsgList *
NewNode(const char *id, size_t idLength, const char *format)
{
   MsgList *node = static_cast<MsgList *>(Util_SafeMalloc(sizeof *node));

   node->next = NULL;
   node->id = Util_SafeStrndup(id, idLength);
   node->format = Util_SafeStrdup(format);
   node->args = NULL;
   node->numArgs = 0;
   return node;
}

/* The separator after a formatted text: none when it already ends in a newline. */
const char *
Separator(const char *text)
{
   size_t length = text == NULL ? 0 : strlen(text);
   return length > 0 && text[length - 1] == '\n' ? "" : "\n";
}

} // namespace

// The arguments are gathered now, strings included, so the caller's data may go away before the
// message is formatted. With a NULL list nothing is recorded.
void
MsgList_VAppend(MsgList **list, const char *format, va_list arguments)
{
   const char *id;
   size_t idLength;
   const char *rest;

   if (!SplitMarker(format, &id, &idLength, &rest)) {
      // The caller's arguments are not read here: the whole text becomes the one argument.
      MsgList_Append(list, kLiteralFormat, format);
      return;
   }
   if (list == NULL) {
      return;
   }
   MsgList *node = NewNode(id, idLength, rest);
   MsgFmtArg *args;
   int count;
   char *error;
   // Gathers from the node's copy, which no longer holds the id. A format that cannot be gathered
   // ends in Panic, so the node is linked below only when complete.
   if (!MsgFmt_GetArgsBasic(node->format, arguments, &args, &count, &error)) {
      Panic("%s error: %s\nformat <%s>\n", "MsgList_VAppend", error, node->format);
   }
   node->args = args;
   node->numArgs = (unsigned)count;
   node->next = *list;
   *list = node;
}

void
MsgList_Append(MsgList **list, const char *format, ...)
{
   va_list arguments;

   va_start(arguments, format);
   MsgList_VAppend(list, format, arguments);
   va_end(arguments);
}

// Like MsgList_VAppend, but for a finished text: a marked one becomes the format of a node with no
// arguments.
void
MsgList_AddText(MsgList **list, const char *text)
{
   const char *id;
   size_t idLength;
   const char *rest;

   if (!SplitMarker(text, &id, &idLength, &rest)) {
      MsgList_Append(list, kLiteralFormat, text);
      return;
   }
   if (list == NULL) {
      return;
   }
   MsgList *node = NewNode(id, idLength, rest);
   node->next = *list;
   *list = node;
}

MsgList *
MsgList_VCreate(const char *format, va_list arguments)
{
   MsgList *list = NULL;

   MsgList_VAppend(&list, format, arguments);
   return list;
}

MsgList *
MsgList_New(const char *format, ...)
{
   va_list arguments;

   va_start(arguments, format);
   MsgList *list = MsgList_VCreate(format, arguments);
   va_end(arguments);
   return list;
}

MsgList *
MsgList_CreateStr(const char *text)
{
   MsgList *list = NULL;

   MsgList_AddText(&list, text);
   return list;
}

// Takes over messages, which go in front as the newer ones: splicing C, B onto A gives C, B, A.
// With a NULL list they are freed, so the caller must not use them afterwards in either case.
void
MsgList_Splice(MsgList **list, MsgList *messages)
{
   if (messages == NULL) {
      return;
   }
   if (list == NULL) {
      MsgList_Free(messages);
      return;
   }
   MsgList *last = messages;
   while (last->next != NULL) {
      last = last->next;
   }
   last->next = *list;
   *list = messages;
}

MsgList *
MsgList_Duplicate(const MsgList *list)
{
   MsgList *head = NULL;
   // tail is the address of the link to fill next, which keeps the order without a special case
   // for the first node.
   MsgList **tail = &head;

   for (const MsgList *m = list; m != NULL; m = m->next) {
      MsgList *copy = static_cast<MsgList *>(Util_SafeMalloc(sizeof *copy));

      copy->next = NULL;
      copy->id = Util_SafeStrdup(m->id);
      copy->format = Util_SafeStrdup(m->format);
      copy->args = NULL;
      copy->numArgs = m->numArgs;
      if (m->args != NULL) {
         copy->args = MsgFmt_CopyArgs(m->args, (int)m->numArgs);
         if (copy->args == NULL) {
            Panic("Unrecoverable memory allocation failure, %zu bytes attempted\n",
                  (size_t)m->numArgs * sizeof(MsgFmtArg));
         }
      }
      *tail = copy;
      tail = &copy->next;
   }
   return head;
}

// The oldest message is the last node. The id still belongs to the list and is valid as long as
// that node; an empty list gives NULL.
const char *
MsgList_OldestId(const MsgList *list)
{
   if (list == NULL) {
      return NULL;
   }
   while (list->next != NULL) {
      list = list->next;
   }
   return list->id;
}

// Newest first, ids left out, in a string the caller frees. "Failed" in front of "Disk full\n"
// gives "Failed\nDisk full\n". The recursion goes one level deep per node.
char *
MsgList_Join(const MsgList *list)
{
   if (list == NULL) {
      return NULL;
   }
   char *text = MsgFmt_Asprintf(NULL, list->format, list->args, (int)list->numArgs);
   // The end of the list yields an allocated empty string, so that rest can be freed in both
   // cases.
   char *rest = list->next != NULL ? MsgList_Join(list->next) : Util_SafeStrdup("");
   char *joined = Str_SafeAsprintf(NULL, "%s%s%s", text, Separator(text), rest);

   free(text);
   free(rest);
   return joined;
}

void
MsgList_Log(const MsgList *list)
{
   for (const MsgList *m = list; m != NULL; m = m->next) {
      char *text = MsgFmt_Asprintf(NULL, m->format, m->args, (int)m->numArgs);

      Log("[%s] %s%s", m->id, text, Separator(text));
      free(text);
   }
}

// Returns a pointer into string, or string itself without a marker; there is nothing to free.
const char *
MsgList_StripId(const char *string)
{
   const char *id;
   size_t idLength;
   const char *rest;

   return SplitMarker(string, &id, &idLength, &rest) ? rest : string;
}

void
MsgList_Free(MsgList *list)
{
   while (list != NULL) {
      // Read before the node is freed, as the link is gone afterwards.
      MsgList *next = list->next;

      free(list->id);
      free(list->format);
      MsgFmt_FreeArgs(list->args, (int)list->numArgs);
      free(list);
      list = next;
   }
}
