/*
 * The catalogue of the current locale and the localized texts of marked
 * messages. A catalogue is a file from outside the program, so a
 * translation is never trusted to match its message's arguments: the
 * arguments are gathered by the English format and the translation is
 * formatted with them only when it asks for the same kinds, otherwise the
 * English text is used.
 */
#include "lib/public/msgLocalize.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/msg/msgInt.h"
#include "lib/public/dictionary.h"
#include "lib/public/dynbuf.h"
#include "lib/public/locationHook.h"
#include "lib/public/log.h"
#include "lib/public/msg.h"
#include "lib/public/msgfmt.h"
#include "lib/public/preference.h"
#include "lib/public/str.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"
#include "lib/public/utilUser.h"
#include "lib/user/msgInt.h"

// Besides serving the checks, this name is passed by Msg_ListText to DynBuf_SafeAppend as the
// source file.
#define VERIFY_SOURCE_FILE "lib/user/msg"
#include "lib/public/csVerify.h"

namespace {

// Id buffers are declared one byte larger than this, leaving room for the terminator that
// SplitMarked writes.
constexpr size_t kMaxIdLength = 127;
constexpr char kDefaultLibDir[] = "/Library/Application Support/Quorvant Zenlith";

/* Under the message facility's lock. */
char *gLocale = NULL;
// NULL while no catalogue is installed, in which case LocalizedFormat falls back to the English
// text. The dictionary is owned here: code that replaces it frees the old one under the lock.
Dictionary *gCatalogue = NULL;
// Backs the pointer returned by Msg_GetMessages. Msg_GetMessagesAndReset has its own buffer, so a
// call to one leaves the text last returned by the other valid.
char *gMessagesText = NULL;
char *gMessagesAndResetText = NULL;

/* The id of a marked text into id (at most 127 bytes); the English text after it, or NULL. */
const char *
SplitMarked(const char *text, char *id, size_t idSize)
{
   const char *close;
   size_t length;

   // A marked text is the magic, an id in brackets and the English text: "@&!*@*@(button.ok)OK"
   // puts "button.ok" into id and returns a pointer to "OK" inside the same string. NULL, a text
   // without the magic and one without the closing bracket all count as unmarked.
   if (text == NULL || strncmp(text, MSG_MAGIC "(", MSG_MAGIC_LEN + 1) != 0) {
      return NULL;
   }
   close = strchr(text + MSG_MAGIC_LEN + 1, ')');
   if (close == NULL) {
      return NULL;
   }
   length = (size_t)(close - (text + MSG_MAGIC_LEN + 1));
   // Checked before the copy so that the id and its terminator fit. A longer id fails here instead
   // of being cut short, which would look up a different key.
   VERIFY(length <= kMaxIdLength && length < idSize);
   memcpy(id, text + MSG_MAGIC_LEN + 1, length);
   id[length] = '\0';
   return close + 1;
}

/* A copy of the catalogue's format for id, or NULL; the caller holds the lock. */
char *
CatalogueFormat(const char *id)
{
   if (gCatalogue == NULL) {
      return NULL;
   }
   // Copied while the lock is held, because MsgInstallCatalogue can free the dictionary as soon as
   // another thread gets the lock.
   return Util_SafeStrdup(*(char *const *)Dictionary_Get(gCatalogue, NULL, DICT_STRING, id));
}

/* The catalogue's text for id, or a copy of english. */
char *
LocalizedFormat(const char *id, const char *english)
{
   MXUserRecLock *lock = MsgModuleInit();
   char *translated;

   MXUser_AcquireRecLock(lock);
   translated = CatalogueFormat(id);
   MXUser_ReleaseRecLock(lock);
   // Both branches give a heap copy, so callers free the result without asking where it came from.
   return translated != NULL ? translated : Util_SafeStrdup(english);
}

// Edits the text in place, which works because the output is never longer than the input. A single
// underscore is dropped and a doubled one becomes one: "_Save a__b" turns into "Save a_b".
void
RemoveAccessKeys(char *text)
{
   char *out = text;

   for (const char *in = text; *in != '\0'; in++) {
      if (*in == '_') {
         if (in[1] != '_') {
            continue;
         }
         in++;
      }
      *out++ = *in;
   }
   *out = '\0';
}

// The answer is a snapshot, as the catalogue may change once the lock is released.
// LocalizeArguments uses it just to decide whether to build a system error text.
bool
HasCatalogue(void)
{
   MXUserRecLock *lock = MsgModuleInit();
   bool has;

   MXUser_AcquireRecLock(lock);
   has = gCatalogue != NULL;
   MXUser_ReleaseRecLock(lock);
   return has;
}

/*
 * The message formatted with its translation; a translation that does not
 * fit the arguments is logged and the English format used instead.
 */
char *
FormatWithTranslation(const char *id, const char *english, const MsgFmtArg *args, int count)
{
   char *format = LocalizedFormat(id, english);
   char *text = MsgFmt_Asprintf(NULL, format, args, count);

   // NULL means the format could not be used with these arguments. The second try is skipped when
   // the format already was the English one, since it would fail the same way; the caller then
   // gets NULL and has to check for it.
   if (text == NULL && strcmp(format, english) != 0) {
      Log("%s: the catalogue's text for \"%s\" does not fit its arguments; using the English "
          "text\n",
          "MsgLocalizeList", id);
      text = MsgFmt_Asprintf(NULL, english, args, count);
   }
   free(format);
   return text;
}

/* Replacement texts for a message's string and error arguments (kept on the copies). */
void
LocalizeArguments(MsgFmtArg *args, unsigned count, char **replacements)
{
   bool catalogue = HasCatalogue();

   for (unsigned i = 0; i < count; i++) {
      MsgFmtArg *arg = &args[i];
      char id[kMaxIdLength + 1];

      replacements[i] = NULL;
      // A string argument can be a marked text of its own, for instance a button label quoted
      // inside a message. It is translated separately; an unmarked string keeps a NULL
      // replacement.
      if (arg->type == MSGFMT_ARG_STRING8 && arg->v.string8 != NULL &&
          SplitMarked(arg->v.string8, id, sizeof id) != NULL) {
         replacements[i] = Msg_Localize(arg->v.string8);
         // Inside a sentence the access-key underscore would show up as a stray character, so
         // "_Yes" becomes "Yes".
         if (strncmp(id, "button.", 7) == 0) {
            RemoveAccessKeys(replacements[i]);
         }
      } else if (arg->type == MSGFMT_ARG_ERRNO) {
         const char *own = arg->v.string8 == NULL ? "" : arg->v.string8;

         if (arg->e.platform == MSGFMT_ERROR_POSIX) {
            replacements[i] = Util_GetLocalizedErrnoText(arg->e.number);
         }
         // Reached when there is no text for the error number. Without a catalogue the replacement
         // stays NULL; with one, the number and the argument's own text are wrapped in a
         // translatable phrase. Msg_FormatLocalized does not come back to this function, so there
         // is no recursion.
         if (replacements[i] == NULL && catalogue) {
            replacements[i] =
               arg->e.platform == MSGFMT_ERROR_WINDOWS
                  ? Msg_FormatLocalized("@&!*@*@(msg.msg.systemErrorWindows)Error %d (0x%x) [%s]",
                                        arg->e.number, arg->e.number, own)
                  : Msg_FormatLocalized("@&!*@*@(msg.msg.systemError)Error %d [%s]", arg->e.number,
                                        own);
         }
      }
      arg->p.localString = replacements[i];
   }
}

// Takes ownership of text and frees what the slot held, so pointers handed out from the slot
// earlier become invalid. The caller holds the lock.
void
ReplaceBuffer(char **slot, char *text)
{
   free(*slot);
   *slot = text;
}

} // namespace

char *
Msg_ListText(const MsgList *list)
{
   DynBuf out;

   DynBuf_Init(&out);
   for (const MsgList *m = list; m != NULL; m = m->next) {
      // The list is const and may belong to the caller, so the replacements are attached to copies
      // of its arguments.
      MsgFmtArg *args = m->numArgs == 0 ? NULL : MsgFmt_CopyArgs(m->args, (int)m->numArgs);
      // At least one element is requested, because calloc may return NULL for a size of zero.
      char **replacements =
         (char **)Util_SafeCalloc(m->numArgs == 0 ? 1 : m->numArgs, sizeof(char *));
      char *text;
      size_t length;

      LocalizeArguments(args, m->numArgs, replacements);
      text = FormatWithTranslation(m->id, m->format, args, (int)m->numArgs);
      VERIFY(text != NULL);
      // The replacements array owns the strings. The pointers in the copies are cleared before
      // MsgFmt_FreeArgs runs, so it never sees one that has been freed here.
      for (unsigned i = 0; i < m->numArgs; i++) {
         free(replacements[i]);
         args[i].p.localString = NULL;
      }
      free(replacements);
      if (args != NULL) {
         MsgFmt_FreeArgs(args, (int)m->numArgs);
      }
      length = strlen(text);
      DynBuf_SafeAppend(&out, text, length, VERIFY_SOURCE_FILE, __LINE__);
      // Each message ends its line exactly once: "Disk full" gets a line end, "Disk full\n" is
      // left as it is, and an empty text becomes an empty line.
      if (length == 0 || text[length - 1] != '\n') {
         DynBuf_SafeAppend(&out, "\n", 1, VERIFY_SOURCE_FILE, __LINE__);
      }
      free(text);
   }
   return DynBuf_DetachString(&out);
}

// An unmarked text is copied unchanged. The caller frees the result in both cases.
char *
Msg_Localize(const char *marked)
{
   char id[kMaxIdLength + 1];
   const char *english = SplitMarked(marked, id, sizeof id);

   return english == NULL ? Util_SafeStrdup(marked) : LocalizedFormat(id, english);
}

char *
Msg_LocalizeIfMarked(const char *text)
{
   return text == NULL ? NULL : Msg_Localize(text);
}

char *
Msg_LocalizeButtonText(const char *marked)
{
   char *text = Msg_Localize(marked);

   RemoveAccessKeys(text);
   return text;
}

char *
Msg_VFormatLocalized(const char *markedFormat, va_list arguments)
{
   char id[kMaxIdLength + 1];
   const char *english = SplitMarked(markedFormat, id, sizeof id);
   MsgFmtArg *args = NULL;
   int count = 0;
   char *error = NULL;
   char *text;

   // An unmarked format has no id to look up and goes straight to the ordinary formatter.
   if (english == NULL) {
      return Str_SafeVasprintf(NULL, markedFormat, arguments);
   }
   /* The caller's arguments are those of the English format; the translation must fit them. */
   if (!MsgFmt_GetArgsBasic(english, arguments, &args, &count, &error)) {
      Panic("%s error: %s\nformat <%s>\n", __FUNCTION__, error, markedFormat);
   }
   // The arguments are not passed through LocalizeArguments, so a marked string among them is not
   // translated separately as it would be in Msg_ListText.
   text = FormatWithTranslation(id, english, args, count);
   MsgFmt_FreeArgs(args, count);
   VERIFY(text != NULL);
   return text;
}

char *
Msg_FormatLocalized(const char *markedFormat, ...)
{
   va_list arguments;
   char *text;

   va_start(arguments, markedFormat);
   text = Msg_VFormatLocalized(markedFormat, arguments);
   va_end(arguments);
   return text;
}

// Builds the format first: decimals 1 gives "%'.1f", where the apostrophe is the POSIX flag for
// grouping thousands as the C locale says. Even a ten-digit decimals value needs 15 bytes with the
// terminator, so 16 are enough.
char *
Msg_FormatGroupedFloat(unsigned decimals, double value)
{
   char format[16];

   Str_Sprintf(format, sizeof format, "%%'.%uf", decimals);
   return Str_SafeAsprintf(NULL, format, value);
}

// The units run from largest to smallest and the first that fits wins, so their order matters.
// 1536 gives "1.5 KB", 1 gives "1 byte" and 500 gives "500 bytes".
char *
Msg_FormatSizeInBytes(uint64_t bytes)
{
   static const struct {
      unsigned shift;
      const char *message;
   } units[] = {
      {40, "@&!*@*@(msg.msg.terabyte.abbreviation)%s TB"},
      {30, "@&!*@*@(msg.msg.gigabyte.abbreviation)%s GB"},
      {20, "@&!*@*@(msg.msg.megabyte.abbreviation)%s MB"},
      {10, "@&!*@*@(msg.msg.kilobyte.abbreviation)%s KB"},
   };
   const char *message;
   char *number;
   char *text;

   message = bytes == 0   ? "@&!*@*@(msg.msg.byte.zero)%s bytes"
             : bytes == 1 ? "@&!*@*@(msg.msg.byte.one)%s byte"
                          : "@&!*@*@(msg.msg.byte.twoOrMore)%s bytes";
   number = NULL;
   for (const auto &unit : units) {
      if (bytes >= (uint64_t)1 << unit.shift) {
         double value = (double)bytes / (double)((uint64_t)1 << unit.shift);
         double nearest = std::round(value);

         message = unit.message;
         // A value within 0.01 of a whole number is shown without decimals, so 1048576 gives "1
         // MB" and not "1.0 MB". 1048575 is 1023.999 KB and shows as 1024 KB, since the unit was
         // chosen before rounding.
         number = std::fabs(value - nearest) < 0.01 ? Msg_FormatGroupedFloat(0, nearest)
                                                    : Msg_FormatGroupedFloat(1, value);
         break;
      }
   }
   if (number == NULL) {
      number = Msg_FormatGroupedFloat(0, (double)bytes);
   }
   text = Msg_FormatLocalized(message, number);
   free(number);
   return text;
}

// The result belongs to the facility and must not be freed by the caller. It stays valid until the
// next call of this function, from whichever thread, or until shutdown.
const char *
Msg_GetMessages(void)
{
   MXUserRecLock *lock = MsgModuleInit();
   char *text = Msg_ListText(Msg_PeekPending());

   MXUser_AcquireRecLock(lock);
   ReplaceBuffer(&gMessagesText, text);
   MXUser_ReleaseRecLock(lock);
   return text;
}

const char *
Msg_GetMessagesAndReset(void)
{
   MXUserRecLock *lock = MsgModuleInit();
   char *text = Msg_ListText(Msg_PeekPending());

   // The text is built first because it is read from the pending messages that this call resets.
   Msg_Reset(FALSE);
   MXUser_AcquireRecLock(lock);
   ReplaceBuffer(&gMessagesAndResetText, text);
   MXUser_ReleaseRecLock(lock);
   return text;
}

/* Installs a catalogue (or none) and a copy of the locale, freeing the old ones. */
static void
MsgInstallCatalogue(Dictionary *catalogue, const char *locale)
{
   MXUserRecLock *lock = MsgModuleInit();

   // Catalogue and locale change under one hold of the lock, so a reader cannot pair the new one
   // with the old other. The catalogue's ownership passes to this file.
   MXUser_AcquireRecLock(lock);
   Dictionary_Free(gCatalogue);
   gCatalogue = catalogue;
   free(gLocale);
   gLocale = Util_SafeStrdup(locale);
   MXUser_ReleaseRecLock(lock);
}

/* The catalogue file of locale; NULL when no folder can be named. */
static char *
MsgCataloguePath(const char *locale, const char *program, const char *folder)
{
   LocationLookupFunction lookup;
   char *messages;
   char *path;

   // With folder "/opt/x", locale "ja" and program "app" the path is
   // "/opt/x/messages/ja/app.jwsg".
   if (folder != NULL) {
      return Str_SafeAsprintf(NULL, "%s%smessages%s%s%s%s.%s", folder, "/", "/", locale, "/",
                              program, "jwsg");
   }
   lookup = Location_GetLookupFunction();
   if (lookup != NULL) {
      // A registered lookup names the messages folder itself, so "/messages" is added just in the
      // libdir branch. Its result is freed below and must therefore be heap memory.
      messages = lookup("msgDir");
   } else {
      char *libdir = Preference_GetPathName(kDefaultLibDir, "libdir");

      messages = libdir == NULL ? NULL : Str_SafeAsprintf(NULL, "%s/messages", libdir);
      free(libdir);
   }
   if (messages == NULL) {
      return NULL;
   }
   path = Str_SafeAsprintf(NULL, "%s%s%s%s%s.%s", messages, "/", locale, "/", program, "jwsg");
   free(messages);
   return path;
}

void
Msg_SetLocaleEx(const char *locale, const char *programName, const char *catalogueFolder)
{
   Dictionary *catalogue;
   MsgList *messages = NULL;
   char *path;

   Log("%s: HostLocale=%s UserLocale=%s\n", __FUNCTION__,
       Unicode_EncodingEnumToName(Unicode_GetCurrentEncoding()), locale == NULL ? "NULL" : locale);
   // No locale means no catalogue: later texts come out in English and Msg_CopyLocale has nothing
   // to return.
   if (locale == NULL) {
      MsgInstallCatalogue(NULL, NULL);
      return;
   }
   path = MsgCataloguePath(locale, programName, catalogueFolder);
   if (path == NULL) {
      Warning("Cannot determine message file path for locale \"%s\".\n", locale);
      return;
   }
   catalogue = Dictionary_Create();
   // The file is loaded into a new dictionary without holding the lock. If loading fails, that
   // dictionary is dropped and the installed catalogue and locale stay as they were.
   if (!Dictionary_LoadUtf8WithMsgList(catalogue, path, &messages)) {
      // The English texts are built into the messages, so a missing catalogue is not worth a
      // warning for "en" or a locale such as "en_US".
      if (strncmp(locale, "en", 2) != 0) {
         MsgList_Log(messages);
         Warning("Cannot load message dictionary \"%s\".\n", path);
      }
      MsgList_Free(messages);
      Dictionary_Free(catalogue);
      free(path);
      return;
   }
   MsgList_Free(messages);
   free(path);
   MsgInstallCatalogue(catalogue, locale);
}

void
Msg_SelectLocale(const char *locale, const char *programName)
{
   Msg_SetLocaleEx(locale, programName, NULL);
}

Bool
Msg_LoadCatalogue(const char *locale, const char *path)
{
   MXUserRecLock *lock = MsgModuleInit();
   MsgList *messages = NULL;
   Bool ok;

   if (path == NULL) {
      return FALSE;
   }
   // Held across the load so that testing for a catalogue and installing or extending it form one
   // step.
   MXUser_AcquireRecLock(lock);
   if (gCatalogue == NULL) {
      Dictionary *catalogue = Dictionary_Create();

      ok = Dictionary_LoadUtf8WithMsgList(catalogue, path, &messages);
      if (ok) {
         gCatalogue = catalogue;
         free(gLocale);
         gLocale = Util_SafeStrdup(locale);
      } else {
         Dictionary_Free(catalogue);
      }
   } else {
      // A further file is added to the installed catalogue. The locale argument is ignored here;
      // gLocale keeps the name set earlier.
      ok = Dictionary_AppendWithMsgList(gCatalogue, path, &messages);
   }
   if (!ok) {
      MsgList_Log(messages);
      Warning("Cannot load message dictionary \"%s\".\n", path);
   }
   MsgList_Free(messages);
   MXUser_ReleaseRecLock(lock);
   return ok;
}

// Returns a copy because gLocale can be freed by a locale change once the lock is released. The
// caller frees it.
char *
Msg_CopyLocale(void)
{
   MXUserRecLock *lock = MsgModuleInit();
   char *copy;

   MXUser_AcquireRecLock(lock);
   copy = Util_SafeStrdup(gLocale);
   MXUser_ReleaseRecLock(lock);
   return copy;
}

void
MsgLocalizeShutdown(void)
{
   MXUserRecLock *lock = MsgModuleInit();

   // The pointers are reset as well as freed, so a later call finds the state of a facility
   // without a catalogue. Texts returned earlier by Msg_GetMessages and Msg_GetMessagesAndReset
   // end here.
   MXUser_AcquireRecLock(lock);
   Dictionary_Free(gCatalogue);
   gCatalogue = NULL;
   free(gLocale);
   gLocale = NULL;
   ReplaceBuffer(&gMessagesText, NULL);
   ReplaceBuffer(&gMessagesAndResetText, NULL);
   MXUser_ReleaseRecLock(lock);
}
