/*
 * Dictionary: an ordered store of named values read from and written back
 * to dictionary files (name = "value" lines with comments). A rewrite keeps
 * every line that was read, in order, and regenerates only the lines of
 * changed entries. Values read from a file are untyped text until they are
 * first read or set with a type.
 *
 *    Dictionary *d = Dictionary_Create();
 *    MsgList *messages = NULL;
 *    if (!Dictionary_LoadWithMsgList(d, path, &messages)) { ... MsgList_Free(messages); }
 *    int32_t n = Dictionary_GetLongF(d, 10, "%s.count", prefix);
 *    Dictionary_SetBoolF(d, TRUE, "feature.on");
 *    Dictionary_WriteFile(d, path);
 *    Dictionary_Free(d);
 *
 * The creator owns the dictionary and everything in it; every string it
 * held is overwritten with zeros before it is freed. No lock: the owner
 * serialises use. Pointers from DictionaryGet and Dictionary_GetAsString
 * stay valid until the entry changes or goes. The ...Alias entry points are
 * the entry points they are named after again (lib/README.md).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/public/csTypes.h"
#include "lib/public/fileIO.h"
#include "lib/public/msgList.h"
#include "lib/public/unicode.h"

struct Dictionary;

enum DictionaryEntryType : uint32_t {
   DICT_ANY = 0, // untyped text read from a file
   DICT_STRING = 1,
   DICT_BOOL = 2,
   DICT_LONG = 3, // 32-bit signed
   DICT_DOUBLE = 4,
   DICT_TRISTATE = 5, // -1 default, 0 false, 1 true
   DICT_INT64 = 6,
};

/* ---- Creation and state. ---- */

Dictionary *Dictionary_Create(void);
/* buckets 0 means 512. */
Dictionary *Dictionary_CreateWithTable(uint32_t buckets, Bool caseSensitive);
void Dictionary_Free(Dictionary *dict);
Bool Dictionary_IsDefined(Dictionary *dict, const char *name);
/* No entry, or one that only records a caller's default. */
Bool Dictionary_NotSet(Dictionary *dict, const char *name);
Bool Dictionary_IsPrefixDefined(Dictionary *dict, const char *prefix);
uint32_t Dictionary_CountSet(Dictionary *dict);
typedef void (*DictionaryIterateFn)(const char *name, const char *text, uint32_t index, void *data);
uint32_t Dictionary_Iterate(Dictionary *dict, DictionaryIterateFn callback, void *data,
                            Bool includeDefaults);
Bool Dictionary_IsModified(Dictionary *dict);
void Dictionary_MarkModified(Dictionary *dict);
/* The entry (opaque) or NULL; it becomes modified and no longer a recorded default. */
void *Dictionary_TouchEntry(Dictionary *dict, const char *name);

/* ---- Typed reads. ---- */

/*
 * A pointer to the value; defaultValue points to a value of the type (for
 * strings a const char *), or is NULL for no default. type's low 12 bits.
 */
void *DictionaryGet(Dictionary *dict, const void *defaultValue, int type, const char *name,
                    MsgList **messages);
void *Dictionary_Get(Dictionary *dict, const void *defaultValue, int type, const char *name);
char *Dictionary_GetStringF(Dictionary *dict, const char *defaultValue, const char *format, ...)
   CS_PRINTF_FORMAT(3, 4);
Bool Dictionary_GetBoolF(Dictionary *dict, Bool defaultValue, const char *format, ...)
   CS_PRINTF_FORMAT(3, 4);
int32_t Dictionary_GetLongF(Dictionary *dict, int32_t defaultValue, const char *format, ...)
   CS_PRINTF_FORMAT(3, 4);
int64_t Dictionary_GetInt64F(Dictionary *dict, int64_t defaultValue, const char *format, ...)
   CS_PRINTF_FORMAT(3, 4);
double Dictionary_GetDoubleF(Dictionary *dict, double defaultValue, const char *format, ...)
   CS_PRINTF_FORMAT(3, 4);
/* One of choices' pointers, the default, or NULL. */
const char *Dictionary_GetChoice(Dictionary *dict, const char *defaultValue,
                                 const char *const *choices, const char *name, MsgList **messages);
char *Dictionary_GetChoiceF(Dictionary *dict, const char *defaultValue, const char *const *choices,
                            const char *format, ...) CS_PRINTF_FORMAT(4, 5);
/* The value's text (owned by the dictionary) or NULL; the alias takes the name twice. */
const char *Dictionary_GetAsString(Dictionary *dict, const char *name);
const char *Dictionary_GetAsStringAlias(Dictionary *dict, const char *name, const char *sameName);

/* ---- Writes and removal. ---- */

void Dictionary_SetWithMsgList(Dictionary *dict, const void *value, int type, const char *name,
                               MsgList **messages);
void Dictionary_Set(Dictionary *dict, const void *value, int type, const char *name);
void Dictionary_SetUntypedF(Dictionary *dict, const char *text, const char *format, ...)
   CS_PRINTF_FORMAT(3, 4);
void Dictionary_SetStringF(Dictionary *dict, const char *text, const char *format, ...)
   CS_PRINTF_FORMAT(3, 4);
void Dictionary_SetBoolF(Dictionary *dict, Bool value, const char *format, ...)
   CS_PRINTF_FORMAT(3, 4);
void Dictionary_SetLongF(Dictionary *dict, int32_t value, const char *format, ...)
   CS_PRINTF_FORMAT(3, 4);
void Dictionary_SetInt64F(Dictionary *dict, int64_t value, const char *format, ...)
   CS_PRINTF_FORMAT(3, 4);
void Dictionary_SetDoubleF(Dictionary *dict, double value, const char *format, ...)
   CS_PRINTF_FORMAT(3, 4);
/* "name=value" as it stands; Add keeps an existing name (with a message). */
void Dictionary_SetFromString(Dictionary *dict, const char *text, MsgList **messages);
void Dictionary_AddFromString(Dictionary *dict, const char *text, MsgList **messages);
Bool Dictionary_Unset(Dictionary *dict, const char *name);
Bool Dictionary_UnsetF(Dictionary *dict, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
Bool Dictionary_UnsetPrefix(Dictionary *dict, const char *prefix);

/* ---- Files and texts. ---- */

Bool DictionaryLoad(Dictionary *dict, const char *path, Bool clearFirst,
                    UnicodeEncoding defaultEncoding, MsgList **messages);
Bool Dictionary_LoadWithMsgList(Dictionary *dict, const char *path, MsgList **messages);
/*
 * Dictionary_LoadWithMsgList of a file that must be a regular file, opened
 * without waiting: a FIFO or a device fails with a message instead of
 * blocking or reading without end (the preference store's files).
 */
Bool Dictionary_LoadRegularFileWithMsgList(Dictionary *dict, const char *path, MsgList **messages);
Bool Dictionary_LoadUtf8WithMsgList(Dictionary *dict, const char *path, MsgList **messages);
Bool Dictionary_AppendWithMsgList(Dictionary *dict, const char *path, MsgList **messages);
/* Messages go to the calling thread's pending messages. */
Bool Dictionary_Load(Dictionary *dict, const char *path);
Bool Dictionary_LoadFromFileIO(Dictionary *dict, FileIOHandle *handle,
                               UnicodeEncoding defaultEncoding, MsgList **messages);
Bool Dictionary_LoadFromFileIOWithMsgList(Dictionary *dict, FileIOHandle *handle,
                                          MsgList **messages);
Bool Dictionary_LoadFromFileIOWithMsgListAlias(Dictionary *dict, FileIOHandle *handle,
                                               MsgList **messages);
Bool DictionaryParseBuffer(Dictionary *dict, const char *text, Bool append,
                           UnicodeEncoding defaultEncoding, MsgList **messages);
Bool Dictionary_LoadFromBufferWithMsgList(Dictionary *dict, const char *text, Bool append,
                                          MsgList **messages);
Bool Dictionary_LoadFromBuffer(Dictionary *dict, const char *text, Bool append);
Bool Dictionary_LoadFromBufferWithEncoding(Dictionary *dict, const char *text, Bool append,
                                           UnicodeEncoding encoding);
/* A NUL-terminated text; size counts the NUL. */
Bool Dictionary_WriteToBuffer(Dictionary *dict, char **buffer, size_t *size);
Bool Dictionary_WriteToFileIO(Dictionary *dict, FileIOHandle *file, FileIOHandle *temp,
                              MsgList **messages);
Bool Dictionary_WriteFile(Dictionary *dict, const char *path);
Bool Dictionary_WriteFileAlias(Dictionary *dict, const char *path);
Bool Dictionary_ChangeEncoding(Dictionary *dict, UnicodeEncoding encoding);
UnicodeEncoding Dictionary_GetEncoding(const Dictionary *dict);
void Dictionary_SetEncoding(Dictionary *dict, UnicodeEncoding encoding);
Bool Dictionary_MakeExecutable(const char *path);
Bool Dictionary_AddInterpreterLine(Dictionary *dict, const char *interpreter);
void Dictionary_PrependHeaderLines(const char *const *lines, Dictionary *dict);
char *Dictionary_DeriveFileName(Dictionary *dict, const char *path, const char *key,
                                const char *suffix);
/*
 * Saves a copy of the file behind an open handle as "<name>-copy-<n>" (n
 * counts the calls of the process), keeping the handle's position and
 * errno; failures are warnings.
 */
void DictionarySaveFileCopy(FileIOHandle *file);
void Dictionary_Log(Dictionary *dict);
