/*
 * Localized message texts: the catalogue of the current locale (a
 * dictionary file of message ids and translated formats) and the texts of
 * marked messages ("@&!*@*@(" id ")" English text) in it, falling back to
 * the English text for an id the catalogue lacks or a translation that
 * does not fit the message's arguments.
 *
 *    Msg_SetLocaleEx("de", "zenlith", folder);      // folder/messages/de/zenlith.jwsg
 *    char *text = Msg_FormatLocalized("@&!*@*@(msg.x)Cannot open %s", path);  // caller frees
 *    char *size = Msg_FormatSizeInBytes(1536);      // "1.5 KB"
 *
 * The locale and catalogue are process-wide, guarded by the message
 * facility's lock "msgLock"; they may be replaced at any time.
 */
#pragma once

#include <cstdarg>
#include <cstdint>

#include "lib/public/csTypes.h"
#include "lib/public/msgList.h"

/* NULL locale: English texts. Without a folder the "msgDir" location is used. */
void Msg_SetLocaleEx(const char *locale, const char *programName, const char *catalogueFolder);
void Msg_SelectLocale(const char *locale, const char *programName);
/* Loads path as the catalogue, or merges it into the one installed. */
Bool Msg_LoadCatalogue(const char *locale, const char *path);
/* A copy of the current locale (caller frees), or NULL for English. */
char *Msg_CopyLocale(void);

/* New strings; the caller frees them. */
char *Msg_Localize(const char *marked);
char *Msg_LocalizeIfMarked(const char *text);
char *Msg_LocalizeButtonText(const char *marked);
char *Msg_FormatLocalized(const char *markedFormat, ...) CS_PRINTF_FORMAT(1, 2);
char *Msg_VFormatLocalized(const char *markedFormat, va_list arguments);
/* Every message of the list localized, one line each, in the list's order. */
char *Msg_ListText(const MsgList *list);
char *Msg_FormatGroupedFloat(unsigned decimals, double value);
char *Msg_FormatSizeInBytes(uint64_t bytes);

/* The pending messages' localized text in a process-wide buffer the next call reuses. */
const char *Msg_GetMessages(void);
/* The same in a second buffer; the pending messages are dropped. */
const char *Msg_GetMessagesAndReset(void);
