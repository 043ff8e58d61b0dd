/*
 * The typed view of a dictionary: entries are found by name, take a type
 * the first time they are read or set with one, and record a caller's
 * default when it cannot be answered from constants, so later reads agree
 * without the default ever being written to the file.
 */
#include <strings.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "lib/dict/dictionaryInt.h"
#include "lib/public/log.h"
#include "lib/public/str.h"
#include "lib/public/util.h"

#define VERIFY_SOURCE_FILE "lib/user/dictionary_core"
#include "lib/public/csVerify.h"

namespace {

// Also used when a caller of Dictionary_CreateWithTable asks for zero buckets.
constexpr uint32_t kDefaultBuckets = 512;
constexpr size_t kNameSize = 1024;
// Holds any number's text: the longest 64-bit integer, -9223372036854775808, needs 20 characters
// and a NUL.
constexpr size_t kTextSize = 32;
/* Past this many entries a bucket on average, the table grows. */
constexpr uint32_t kEntriesPerBucket = 4;

/* Answers for defaults that need no entry. */
const char *const kNullText = NULL;
// DictionaryGet returns the addresses of these constants with const cast away, so its callers must
// only read through the pointer.
const Bool kFalse = FALSE;
const Bool kTrue = TRUE;
const int32_t kZero32 = 0;
const int32_t kMinusOne32 = -1;
const int64_t kZero64 = 0;
const double kZeroDouble = 0.0;

// Keeps the low twelve bits of a caller's type, so higher bits do not affect which type is chosen.
// A result above DICT_INT64 is a fatal error.
uint32_t
TypeOf(int type)
{
   uint32_t t = (uint32_t)type & 0xFFF;

   if (t > DICT_INT64) {
      NOT_REACHED();
   }
   return t;
}

// An untyped value is held as text too, so for both types the entry owns a heap string in
// value.text. Code that frees or replaces a value asks this first.
bool
IsText(uint32_t type)
{
   return type == DICT_ANY || type == DICT_STRING;
}

/* The value of a typed default into a union (strings not copied). */
DictionaryValue
ValueFrom(const void *pointer, uint32_t type)
{
   DictionaryValue v;

   // Clearing the whole union makes a NULL pointer mean zero, FALSE or a NULL text, whichever
   // member is read.
   memset(&v, 0, sizeof v);
   if (pointer == NULL) {
      return v;
   }
   switch (type) {
      case DICT_ANY:
      case DICT_STRING:
         // For texts the pointer is the address of a char pointer, not the text itself. Callers
         // therefore pass &text.
         v.text = *(char *const *)pointer;
         break;
      case DICT_BOOL:
         v.boolean = *(const Bool *)pointer;
         break;
      case DICT_LONG:
         v.number = *(const int32_t *)pointer;
         break;
      case DICT_DOUBLE:
         v.real = *(const double *)pointer;
         break;
      case DICT_TRISTATE:
         v.tristate = *(const int32_t *)pointer;
         break;
      case DICT_INT64:
         v.number64 = *(const int64_t *)pointer;
         break;
      default:
         NOT_REACHED();
   }
   return v;
}

/* A constant that answers this default, or NULL when an entry must record it. */
const void *
ConstantAnswer(const void *defaultValue, uint32_t type)
{
   DictionaryValue v = ValueFrom(defaultValue, type);

   switch (type) {
      case DICT_ANY:
      case DICT_STRING:
         // Only a NULL default is answered here. An empty string is a real default and gets an
         // entry.
         return v.text == NULL ? (const void *)&kNullText : NULL;
      case DICT_BOOL:
         // Both boolean values have a constant, so reading a missing boolean does not add an
         // entry.
         return v.boolean ? (const void *)&kTrue : (const void *)&kFalse;
      case DICT_LONG:
      case DICT_TRISTATE:
         // Both types are 32-bit members of the same union, so number reads a tristate as well. A
         // default of 1 or 5 has no constant and must be recorded.
         return v.number == 0    ? (const void *)&kZero32
                : v.number == -1 ? (const void *)&kMinusOne32
                                 : NULL;
      case DICT_DOUBLE:
         return v.real == 0.0 ? (const void *)&kZeroDouble : NULL;
      case DICT_INT64:
         return v.number64 == 0 ? (const void *)&kZero64 : NULL;
      default:
         NOT_REACHED();
   }
}

// Compares without regard to case and leaves *out untouched when it returns FALSE, so the caller
// has to supply the fallback.
Bool
ParseBool(const char *text, Bool *out)
{
   static const char *const trueTexts[] = {"true", "t", "yes", "y", "on", "1"};
   static const char *const falseTexts[] = {"false", "f", "no", "n", "off", "0"};

   // An empty value counts as TRUE, so a bare "name" passed to Dictionary_SetFromString reads back
   // as a true boolean.
   if (text[0] == '\0') {
      *out = TRUE;
      return TRUE;
   }
   for (const char *t : trueTexts) {
      if (strcasecmp(text, t) == 0) {
         *out = TRUE;
         return TRUE;
      }
   }
   for (const char *t : falseTexts) {
      if (strcasecmp(text, t) == 0) {
         *out = FALSE;
         return TRUE;
      }
   }
   return FALSE;
}

// The boolean spellings are tried first, so an empty text gives 1 here. Only the three words below
// give -1, and *out is not written on failure.
Bool
ParseTriState(const char *text, int32_t *out)
{
   Bool b;

   if (ParseBool(text, &b)) {
      *out = b ? 1 : 0;
      return TRUE;
   }
   if (strcasecmp(text, "default") == 0 || strcasecmp(text, "dontcare") == 0 ||
       strcasecmp(text, "auto") == 0) {
      *out = -1;
      return TRUE;
   }
   return FALSE;
}

const char *
TriStateText(int32_t value)
{
   return value == 1 ? "TRUE" : value == 0 ? "FALSE" : "default";
}

} // namespace

/* Declares name and formats it from format and the caller's own variable arguments. */
#define DICTIONARY_NAME_FROM_FORMAT(name, format) STR_NAME_FROM_FORMAT(name, kNameSize, format)

/*
 * Text into a typed value; a rejected text appends a message and gives the
 * default (or zero without one). Strings take the text itself (not copied).
 */
static void
DictionaryParseValue(const char *name, const char *text, uint32_t type,
                     const DictionaryValue *defaultValue, DictionaryValue *out, MsgList **messages)
{
   // Parsing and messages need a real string, so NULL is treated as empty. The string case stores
   // the original pointer and thereby keeps NULL.
   const char *t = text == NULL ? "" : text;
   char *end;

   // out may be the very union that held text, as in DictionaryConvertEntry. That works because
   // the text pointer was passed separately and the characters it points to are not touched.
   memset(out, 0, sizeof *out);
   switch (type) {
      case DICT_STRING:
         out->text = (char *)text;
         return;
      case DICT_BOOL:
         if (!ParseBool(t, &out->boolean)) {
            out->boolean = defaultValue != NULL ? defaultValue->boolean : FALSE;
            MsgList_Append(messages,
                           "@&!*@*@(msg.dictionary.notBoolean)Value \"%s\" for variable \"%s\" is "
                           "not a valid boolean value. Using value \"%s\".\n",
                           t, name, out->boolean ? "TRUE" : "FALSE");
         }
         return;
      case DICT_LONG: {
         // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
         // reject a good number.
         errno = 0;
         // Base 0 accepts prefixes: "0x10" is 16 and "010" is 8.
         long long v = strtoll(t, &end, 0);
         // The range spans both signed and unsigned 32-bit spellings, so "4294967295" is accepted
         // and stored as -1. Requiring *end to be the NUL rejects trailing characters, as in
         // "12k".
         if (t[0] != '\0' && *end == '\0' && errno != ERANGE && v >= -2147483648LL &&
             v <= 4294967295LL) {
            out->number = (int32_t)(uint32_t)(uint64_t)v;
            return;
         }
         out->number = defaultValue != NULL ? defaultValue->number : 0;
         // A text that was consumed to its end but still rejected must have been out of range. An
         // empty text or one with leftover characters is reported as not being an integer.
         if (t[0] != '\0' && *end == '\0') {
            MsgList_Append(messages,
                           "@&!*@*@(msg.dictionary.integerOutOfRange)Value \"%s\" for variable "
                           "\"%s\" is out of range. Using value \"%d\".\n",
                           t, name, out->number);
         } else {
            MsgList_Append(messages,
                           "@&!*@*@(msg.dictionary.notInteger)Value \"%s\" for variable \"%s\" is "
                           "not a valid integer value. Using value \"%d\".\n",
                           t, name, out->number);
         }
         return;
      }
      case DICT_DOUBLE: {
         errno = 0;
         double v = strtod(t, &end);
         // The same split as for integers: "1e999" is consumed whole but sets ERANGE, while "1.5x"
         // leaves a character over.
         if (t[0] != '\0' && *end == '\0' && errno != ERANGE) {
            out->real = v;
            return;
         }
         out->real = defaultValue != NULL ? defaultValue->real : 0.0;
         if (t[0] != '\0' && *end == '\0') {
            MsgList_Append(messages,
                           "@&!*@*@(msg.dictionary.doubleOutOfRange)Value \"%s\" for variable "
                           "\"%s\" is out of range. Using value \"%f\".\n",
                           t, name, out->real);
         } else {
            MsgList_Append(
               messages,
               "@&!*@*@(msg.dictionary.notFloat)Value \"%s\" for variable \"%s\" is not "
               "a valid floating point value. Using value \"%f\".\n",
               t, name, out->real);
         }
         return;
      }
      case DICT_TRISTATE:
         if (!ParseTriState(t, &out->tristate)) {
            out->tristate = defaultValue != NULL ? defaultValue->tristate : 0;
            MsgList_Append(messages,
                           "@&!*@*@(msg.dictionary.notTristate)Value \"%s\" for variable \"%s\" is "
                           "not a valid tristate value. Using value \"%s\".\n",
                           t, name, TriStateText(out->tristate));
         }
         return;
      case DICT_INT64: {
         errno = 0;
         // The unsigned parse accepts values up to 18446744073709551615, which is stored as -1. A
         // minus sign wraps around, so "-1" also ends up as -1.
         unsigned long long v = strtoull(t, &end, 0);
         if (t[0] != '\0' && *end == '\0' && errno != ERANGE) {
            out->number64 = (int64_t)v;
            return;
         }
         out->number64 = defaultValue != NULL ? defaultValue->number64 : 0;
         if (t[0] != '\0' && *end == '\0') {
            MsgList_Append(messages,
                           "@&!*@*@(msg.dictionary.integer64OutOfRange)Value \"%s\" for variable "
                           "\"%s\" is out of range. Using value \"%lld\".\n",
                           t, name, (long long)out->number64);
         } else {
            MsgList_Append(messages,
                           "@&!*@*@(msg.dictionary.notInteger64)Value \"%s\" for variable \"%s\" "
                           "is not a valid integer value. Using value \"%lld\".\n",
                           t, name, (long long)out->number64);
         }
         return;
      }
      // DICT_ANY lands here as well, so callers must ask for a concrete type.
      default:
         NOT_REACHED();
   }
}

/* An untyped entry takes type; its text becomes the value. */
static void
DictionaryConvertEntry(DictionaryEntry *entry, uint32_t type, const DictionaryValue *defaultValue,
                       MsgList **messages)
{
   // The parse below overwrites the union, so the old text pointer has to be kept aside to be
   // parsed and then freed.
   char *text = entry->value.text;

   DictionaryParseValue(entry->name, text, type, defaultValue, &entry->value, messages);
   entry->type = type;
   // For a string the new value is this same pointer, and freeing it would leave the entry
   // dangling. Other types no longer refer to it.
   if (type != DICT_STRING) {
      DictionaryFreeString(text);
   }
}

// Overwrites the characters before releasing them, so values do not linger in freed memory. NULL
// is accepted and errno is preserved, which lets cleanup run between a failure and its report.
void
DictionaryFreeString(char *text)
{
   if (text != NULL) {
      int saved = errno;

      memset(text, 0, strlen(text));
      free(text);
      errno = saved;
   }
}

// Releases memory only. The caller must already have taken the entry out of the table, and must
// handle the list links and any line that points to it.
static void
DictionaryFreeEntry(DictionaryEntry *entry)
{
   // The type decides whether the union holds an owned pointer. Freeing it for a number would
   // treat the number as an address.
   if (IsText(entry->type)) {
      DictionaryFreeString(entry->value.text);
   }
   DictionaryFreeString(entry->name);
   DictionaryFreeString(entry->cachedText);
   DictionaryFreeString(entry->cachedLine);
   free(entry);
}

// Unlinks and frees one line, updating the list head or tail when the line was at an end. The
// entry it belonged to survives.
void
DictionaryRemoveLine(Dictionary *dict, DictionaryLine *line)
{
   (line->prev != NULL ? line->prev->next : dict->firstLine) = line->next;
   (line->next != NULL ? line->next->prev : dict->lastLine) = line->prev;
   // Without this the entry would keep a pointer to the freed line, and DictionaryRemoveEntry
   // would later follow it.
   if (line->entry != NULL) {
      line->entry->line = NULL;
   }
   DictionaryFreeString(line->text);
   free(line);
}

// Empties the dictionary but keeps it usable, with the same bucket count and case rule. Lines go
// first because removing a line writes to its entry, which must still exist. The table is emptied
// before the entries it refers to are freed.
void
DictionaryClear(Dictionary *dict)
{
   while (dict->firstLine != NULL) {
      DictionaryRemoveLine(dict, dict->firstLine);
   }
   HashTable_Clear(dict->entryTable);
   while (dict->firstEntry != NULL) {
      DictionaryEntry *next = dict->firstEntry->next;
      DictionaryFreeEntry(dict->firstEntry);
      dict->firstEntry = next;
   }
   dict->lastEntry = NULL;
   dict->numEntries = 0;
   dict->encoding = UNICODE_ENCODING_UNKNOWN;
}

// Whether case matters is decided by the table's key type. NULL means there is no entry, not that
// the value is empty.
DictionaryEntry *
DictionaryLookup(Dictionary *dict, const char *name)
{
   void *found = NULL;

   return HashTable_Lookup(dict->entryTable, name, &found) ? (DictionaryEntry *)found : NULL;
}

static void DictionaryGrowTable(Dictionary *dict);
static HashTable *DictionaryNewTable(uint32_t buckets, Bool caseSensitive);

// Appends an entry with its own copies of name and text. Callers look the name up first, since
// this function does not search for an existing entry. It leaves the modified flags alone, so
// recording a default does not make the dictionary look changed.
DictionaryEntry *
DictionaryAddEntry(Dictionary *dict, const char *name, const void *value, uint32_t type,
                   Bool fromDefault)
{
   DictionaryEntry *entry = (DictionaryEntry *)Util_SafeCalloc(1, sizeof *entry);

   if (type > DICT_INT64) {
      NOT_REACHED();
   }
   entry->name = Util_SafeStrdup(name);
   entry->type = type;
   entry->fromDefault = fromDefault;
   entry->value = ValueFrom(value, type);
   if (IsText(type)) {
      // ValueFrom only borrowed the caller's pointer; the entry needs a string it can free later.
      entry->value.text = Util_SafeStrdup(entry->value.text);
   }
   entry->prev = dict->lastEntry;
   (dict->lastEntry != NULL ? dict->lastEntry->next : dict->firstEntry) = entry;
   dict->lastEntry = entry;
   VERIFY(HashTable_Insert(dict->entryTable, entry->name, entry));
   dict->numEntries++;
   // With 512 buckets the limit is 2048 entries, so the 2049th makes the table grow to 2048
   // buckets.
   if (dict->numEntries > dict->tableBuckets * kEntriesPerBucket) {
      DictionaryGrowTable(dict);
   }
   return entry;
}

/*
 * A table of four times the buckets holding every entry. Entries keep their
 * list, so the order of definition (iteration, writing) does not change.
 */
static void
DictionaryGrowTable(Dictionary *dict)
{
   uint32_t buckets = dict->tableBuckets * 4;
   HashTable *table = DictionaryNewTable(buckets, dict->caseSensitive);

   // Only the index is rebuilt. Entries stay at their addresses, so value pointers handed out by
   // DictionaryGet survive the growth.
   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      VERIFY(HashTable_Insert(table, e->name, e));
   }
   HashTable_Free(dict->entryTable);
   dict->entryTable = table;
   dict->tableBuckets = buckets;
}

static HashTable *
DictionaryNewTable(uint32_t buckets, Bool caseSensitive)
{
   return HashTable_Alloc(buckets, caseSensitive ? HASH_STRING_KEY : HASH_ISTRING_KEY, NULL);
}

// Takes an entry out of the table, the list and its line, then frees it. The pointer, and any
// value pointer obtained from it, is invalid afterwards.
void
DictionaryRemoveEntry(Dictionary *dict, DictionaryEntry *entry)
{
   // Must come before the entry is freed, because the deletion uses its name as the key.
   HashTable_Delete(dict->entryTable, entry->name);
   (entry->prev != NULL ? entry->prev->next : dict->firstEntry) = entry->next;
   (entry->next != NULL ? entry->next->prev : dict->lastEntry) = entry->prev;
   if (entry->line != NULL) {
      DictionaryRemoveLine(dict, entry->line);
   }
   // A recorded default is not part of the file, so dropping one leaves nothing to save.
   if (!entry->fromDefault) {
      dict->modified = TRUE;
   }
   DictionaryFreeEntry(entry);
   dict->numEntries--;
}

/* Puts a text into a text entry; NULL and "" are the same value. */
static void
DictionaryStoreText(DictionaryEntry *entry, const char *text)
{
   const char *old = entry->value.text;

   // Returning here also protects a caller that passes the entry's own text back, which would
   // otherwise be freed before it was copied.
   if (old != NULL && text != NULL && strcmp(old, text) == 0) {
      return;
   }
   // Going from NULL to "" or back still replaces the stored text, but does not count as a
   // modification.
   if (!((old == NULL && text != NULL && text[0] == '\0') ||
         (text == NULL && old != NULL && old[0] == '\0'))) {
      entry->modified = TRUE;
   }
   DictionaryFreeString(entry->value.text);
   entry->value.text = Util_SafeStrdup(text);
}

// Compares typed values so that an equal set does not mark anything modified. Text types are fatal
// here; DictionaryStoreText compares those.
static bool
SameValue(const DictionaryValue &a, const DictionaryValue &b, uint32_t type)
{
   switch (type) {
      case DICT_BOOL:
         // Compares truth and not bits, so 1 and 2 are the same boolean.
         return (a.boolean != 0) == (b.boolean != 0);
      case DICT_LONG:
         return a.number == b.number;
      case DICT_DOUBLE:
         return a.real == b.real;
      case DICT_TRISTATE:
         return a.tristate == b.tristate;
      case DICT_INT64:
         return a.number64 == b.number64;
      default:
         NOT_REACHED();
   }
}

// Sets an existing entry. A typed set may change the entry's type, whereas an untyped text is
// converted to the type the entry already has. The modified flag is raised only when the value or
// type really differs.
static void
DictionaryUpdateEntry(Dictionary *dict, DictionaryEntry *entry, const void *value, uint32_t type,
                      Bool fromDefault, MsgList **messages)
{
   if (type != DICT_ANY) {
      if (entry->type == DICT_ANY) {
         // Converting first lets the comparison work on typed values: an untyped "12" set to the
         // long 12 stays unmodified. No messages are wanted, as the old text is about to be
         // replaced.
         DictionaryConvertEntry(entry, type, NULL, NULL);
      }
      if (entry->type != type) {
         /* A caller changed the name's type: the new value replaces the old one whole. */
         if (IsText(entry->type)) {
            DictionaryFreeString(entry->value.text);
         }
         entry->type = type;
         entry->value = ValueFrom(value, type);
         if (IsText(type)) {
            entry->value.text = Util_SafeStrdup(entry->value.text);
         }
         entry->modified = TRUE;
      } else if (type == DICT_STRING) {
         DictionaryStoreText(entry, ValueFrom(value, type).text);
      } else {
         DictionaryValue v = ValueFrom(value, type);
         if (!SameValue(v, entry->value, type)) {
            entry->value = v;
            entry->modified = TRUE;
         }
      }
   } else {
      const char *text = ValueFrom(value, DICT_ANY).text;

      if (IsText(entry->type)) {
         DictionaryStoreText(entry, text);
      } else {
         /* A text that does not convert keeps the current value, which the message names. */
         DictionaryValue current = entry->value;
         DictionaryValue v;

         // The current value is passed as the default, so a long holding 5 that is given "abc"
         // comes back as 5 and is not marked modified.
         DictionaryParseValue(entry->name, text, entry->type, &current, &v, messages);
         if (!SameValue(v, entry->value, entry->type)) {
            entry->value = v;
            entry->modified = TRUE;
         }
      }
   }
   // Done even when the value was equal, so a recorded default that is set to the same value now
   // counts as set.
   entry->fromDefault = fromDefault;
   if (entry->modified) {
      dict->modified = TRUE;
   }
}

// The zeroed allocation supplies the empty lists, the zero count and the clear modified flag. The
// bucket count is stored because growth is computed from it.
Dictionary *
Dictionary_CreateWithTable(uint32_t buckets, Bool caseSensitive)
{
   Dictionary *dict = (Dictionary *)Util_SafeCalloc(1, sizeof *dict);

   dict->tableBuckets = buckets == 0 ? kDefaultBuckets : buckets;
   dict->caseSensitive = caseSensitive;
   dict->entryTable = DictionaryNewTable(dict->tableBuckets, caseSensitive);
   dict->encoding = UNICODE_ENCODING_UNKNOWN;
   return dict;
}

// Names in a dictionary made this way are matched without regard to case.
Dictionary *
Dictionary_Create(void)
{
   return Dictionary_CreateWithTable(kDefaultBuckets, FALSE);
}

void
Dictionary_Free(Dictionary *dict)
{
   if (dict == NULL) {
      return;
   }
   DictionaryClear(dict);
   HashTable_Free(dict->entryTable);
   memset(dict, 0, sizeof *dict);
   free(dict);
}

// Recorded defaults count as defined. Reading a missing long with default 5 makes this TRUE, while
// default 0 is answered by a constant and leaves it FALSE.
Bool
Dictionary_IsDefined(Dictionary *dict, const char *name)
{
   return DictionaryLookup(dict, name) != NULL;
}

// Unlike Dictionary_IsDefined, treats an entry that merely records a default as not set.
Bool
Dictionary_NotSet(Dictionary *dict, const char *name)
{
   DictionaryEntry *entry = DictionaryLookup(dict, name);

   return entry == NULL || entry->fromDefault;
}

// Walks the list, since a hash table cannot search by prefix. Case is ignored even in a
// case-sensitive dictionary, recorded defaults count, and an empty prefix matches if there is any
// entry.
Bool
Dictionary_IsPrefixDefined(Dictionary *dict, const char *prefix)
{
   size_t length = strlen(prefix);

   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (strncasecmp(e->name, prefix, length) == 0) {
         return TRUE;
      }
   }
   return FALSE;
}

uint32_t
Dictionary_CountSet(Dictionary *dict)
{
   uint32_t count = 0;

   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      // The negation yields 1 for a set entry and 0 for a recorded default.
      count += !e->fromDefault;
   }
   return count;
}

/* Untyped and string values are their own text; numbers go into buffer. */
static const char *
DictionaryValueToText(const DictionaryEntry *entry, char *buffer, size_t size)
{
   switch (entry->type) {
      case DICT_ANY:
      case DICT_STRING:
         // May be NULL, and belongs to the entry. The numeric cases return the caller's buffer, so
         // their text lasts only as long as that buffer.
         return entry->value.text;
      case DICT_BOOL:
         return entry->value.boolean ? "TRUE" : "FALSE";
      case DICT_LONG:
         Str_Sprintf(buffer, size, "%d", entry->value.number);
         return buffer;
      case DICT_DOUBLE:
         Str_Sprintf(buffer, size, "%g", entry->value.real);
         return buffer;
      case DICT_TRISTATE:
         switch (entry->value.tristate) {
            case -1:
               return "DEFAULT";
            case 0:
               return "FALSE";
            case 1:
               return "TRUE";
            // A stored tristate outside -1 to 1 is fatal here, whereas DictionaryValueFileText
            // turns it into "FALSE".
            default:
               NOT_REACHED();
         }
      case DICT_INT64:
         Str_Sprintf(buffer, size, "%lld", (long long)entry->value.number64);
         return buffer;
      default:
         NOT_REACHED();
   }
}

// Returns a fresh string that the caller frees, with a NULL text becoming an empty one.
char *
DictionaryValueFileText(const DictionaryEntry *entry)
{
   switch (entry->type) {
      case DICT_ANY:
      case DICT_STRING:
         return Util_SafeStrdup(entry->value.text == NULL ? "" : entry->value.text);
      case DICT_BOOL:
         return Util_SafeStrdup(entry->value.boolean ? "TRUE" : "FALSE");
      case DICT_LONG:
         return Str_SafeAsprintf(NULL, "%d", entry->value.number);
      case DICT_DOUBLE:
         // Nine significant digits keep more than the %g used for display: 0.123456789 is kept
         // whole here but displays as 0.123457.
         return Str_SafeAsprintf(NULL, "%.9g", entry->value.real);
      case DICT_TRISTATE:
         return Util_SafeStrdup(entry->value.tristate == 1    ? "TRUE"
                                : entry->value.tristate == -1 ? "DEFAULT"
                                                              : "FALSE");
      case DICT_INT64:
         return Str_SafeAsprintf(NULL, "%lld", (long long)entry->value.number64);
      default:
         Panic("Dictionary internal error - unknown parameter type\n");
   }
}

// Calls back in order of definition and returns the number of calls. The index counts reported
// entries, so skipped defaults leave no gaps.
uint32_t
Dictionary_Iterate(Dictionary *dict, DictionaryIterateFn callback, void *data, Bool includeDefaults)
{
   uint32_t index = 0;
   char buffer[kTextSize];

   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (includeDefaults || !e->fromDefault) {
         // A numeric text sits in the shared buffer and is overwritten by later entries, so a
         // callback that keeps it must copy it. The callback must not remove the entry it is
         // given, because the loop reads its next pointer afterwards.
         callback(e->name, DictionaryValueToText(e, buffer, sizeof buffer), index++, data);
      }
   }
   return index;
}

// Checks the dictionary's flag first, which also covers removed entries, then each entry's own
// flag.
Bool
Dictionary_IsModified(Dictionary *dict)
{
   if (dict->modified) {
      return TRUE;
   }
   for (DictionaryEntry *e = dict->firstEntry; e != NULL; e = e->next) {
      if (e->modified) {
         return TRUE;
      }
   }
   return FALSE;
}

void
Dictionary_MarkModified(Dictionary *dict)
{
   dict->modified = TRUE;
}

// Makes an existing entry count as set and changed without altering its value, so a recorded
// default stops being one. A missing name is not created and gives NULL.
void *
Dictionary_TouchEntry(Dictionary *dict, const char *name)
{
   DictionaryEntry *entry = DictionaryLookup(dict, name);

   if (entry != NULL) {
      entry->modified = TRUE;
      entry->fromDefault = FALSE;
      dict->modified = TRUE;
   }
   return entry;
}

static char **DictionaryCacheTextForm(DictionaryEntry *entry);

// The common read path. It returns the address of a constant, of the entry's value or of its
// cached text, and the caller dereferences it as the type it asked for. The memory is not the
// caller's to free, and later changes to the entry can alter or release what it points to.
void *
DictionaryGet(Dictionary *dict, const void *defaultValue, int type, const char *name,
              MsgList **messages)
{
   uint32_t t = TypeOf(type);
   DictionaryEntry *entry = DictionaryLookup(dict, name);

   if (entry == NULL) {
      const void *constant = ConstantAnswer(defaultValue, t);

      if (constant != NULL) {
         // Nothing is recorded, so a later read of the same missing name may still use a different
         // default.
         return (void *)constant;
      }
      // Recorded as a default, so the next read finds this value whatever default it passes.
      entry = DictionaryAddEntry(dict, name, defaultValue, t, TRUE);
      return &entry->value;
   }
   // The cached text is returned by address, so the caller's char ** dereference works as it does
   // for a string entry.
   if (IsText(t) && !IsText(entry->type)) {
      /* A name a caller already read with another type answers its text form. */
      return DictionaryCacheTextForm(entry);
   }
   // The first typed read fixes the entry's type. An untyped read leaves it open.
   if (t != DICT_ANY && entry->type == DICT_ANY) {
      DictionaryValue d = ValueFrom(defaultValue, t);
      DictionaryConvertEntry(entry, t, defaultValue != NULL ? &d : NULL, messages);
   }
   return &entry->value;
}

/* The entry's text form (as Dictionary_GetAsString gives it) in its cached text. */
static char **
DictionaryCacheTextForm(DictionaryEntry *entry)
{
   char buffer[kTextSize];

   // Each call releases the previous text form, so a pointer from an earlier read of this entry
   // must not be kept.
   DictionaryFreeString(entry->cachedText);
   entry->cachedText = Util_SafeStrdup(DictionaryValueToText(entry, buffer, sizeof buffer));
   return &entry->cachedText;
}

void *
Dictionary_Get(Dictionary *dict, const void *defaultValue, int type, const char *name)
{
   return DictionaryGet(dict, defaultValue, type, name, NULL);
}

// Returns a copy, so the caller frees it and later changes to the entry do not affect it.
char *
Dictionary_GetStringF(Dictionary *dict, const char *defaultValue, const char *format, ...)
{
   DICTIONARY_NAME_FROM_FORMAT(name, format);
   return Util_SafeStrdup(*(char **)DictionaryGet(dict, &defaultValue, DICT_STRING, name, NULL));
}

// Passes no message list, so a bad text quietly gives the default. That default is then stored by
// the conversion: "abc" read as a long with default 7 gives 7, and a later read with default 9
// still gives 7.
#define DICTIONARY_GET_TYPED(function, ctype, dictType)                                            \
   ctype function(Dictionary *dict, ctype defaultValue, const char *format, ...)                   \
   {                                                                                               \
      DICTIONARY_NAME_FROM_FORMAT(name, format);                                                   \
      return *(ctype *)DictionaryGet(dict, &defaultValue, dictType, name, NULL);                   \
   }

DICTIONARY_GET_TYPED(Dictionary_GetBoolF, Bool, DICT_BOOL)
DICTIONARY_GET_TYPED(Dictionary_GetLongF, int32_t, DICT_LONG)
DICTIONARY_GET_TYPED(Dictionary_GetInt64F, int64_t, DICT_INT64)
DICTIONARY_GET_TYPED(Dictionary_GetDoubleF, double, DICT_DOUBLE)

const char *
Dictionary_GetChoice(Dictionary *dict, const char *defaultValue, const char *const *choices,
                     const char *name, MsgList **messages)
{
   // A missing name with a non-NULL default is recorded and returned here, so the default goes
   // through the same matching as a stored value.
   const char *value = *(char **)DictionaryGet(dict, &defaultValue, DICT_STRING, name, NULL);

   if (value == NULL) {
      return NULL;
   }
   for (const char *const *c = choices; *c != NULL; c++) {
      if (strcasecmp(*c, value) == 0) {
         // Returns the spelling from choices, not the stored one, so callers can rely on its case.
         // The array must end with NULL.
         return *c;
      }
   }
   // An empty value means no choice was made, so it takes the default without a message.
   if (value[0] == '\0') {
      return defaultValue;
   }
   if (defaultValue != NULL) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.notEnum)Value \"%s\" for variable \"%s\" is not a "
                     "valid value. Using value \"%s\".\n",
                     value, name, defaultValue);
      return defaultValue;
   }
   MsgList_Append(messages,
                  "@&!*@*@(msg.dictionary.notEnumAndNoDefault)Value \"%s\" for variable \"%s\" "
                  "is not a valid value.\n",
                  value, name);
   return NULL;
}

char *
Dictionary_GetChoiceF(Dictionary *dict, const char *defaultValue, const char *const *choices,
                      const char *format, ...)
{
   DICTIONARY_NAME_FROM_FORMAT(name, format);
   return Util_SafeStrdup(Dictionary_GetChoice(dict, defaultValue, choices, name, NULL));
}

// Unlike the typed getters, neither converts the entry nor creates one for a missing name. The
// result belongs to the dictionary and may be replaced by the next call for the same entry.
const char *
Dictionary_GetAsString(Dictionary *dict, const char *name)
{
   DictionaryEntry *entry = DictionaryLookup(dict, name);
   char buffer[kTextSize];
   const char *text;

   if (entry == NULL) {
      return NULL;
   }
   text = DictionaryValueToText(entry, buffer, sizeof buffer);
   // Comparing addresses tells whether the text was formatted into the local buffer, which ends
   // with this call. Only then is it copied into the entry; other texts already outlive the call.
   if (text == buffer) {
      DictionaryFreeString(entry->cachedText);
      entry->cachedText = Util_SafeStrdup(buffer);
      return entry->cachedText;
   }
   return text;
}

const char *
Dictionary_GetAsStringAlias(Dictionary *dict, const char *name, const char *sameName)
{
   (void)sameName;
   return Dictionary_GetAsString(dict, name);
}

// A new name is added and marks both the entry and the dictionary modified. An existing one goes
// through DictionaryUpdateEntry, which decides whether anything changed.
void
Dictionary_SetWithMsgList(Dictionary *dict, const void *value, int type, const char *name,
                          MsgList **messages)
{
   uint32_t t = TypeOf(type);
   DictionaryEntry *entry = DictionaryLookup(dict, name);

   if (entry == NULL) {
      entry = DictionaryAddEntry(dict, name, value, t, FALSE);
      entry->modified = TRUE;
      dict->modified = TRUE;
      return;
   }
   DictionaryUpdateEntry(dict, entry, value, t, FALSE, messages);
}

void
Dictionary_Set(Dictionary *dict, const void *value, int type, const char *name)
{
   Dictionary_SetWithMsgList(dict, value, type, name, NULL);
}

/* Sets a text as untyped (converted into an existing entry's type) or as a string. */
static void
DictionarySetText(Dictionary *dict, const char *text, uint32_t type, const char *name)
{
   DictionaryEntry *entry = DictionaryLookup(dict, name);

   if (entry == NULL) {
      // The address of the local pointer is passed because text values are read through a pointer
      // to char *.
      entry = DictionaryAddEntry(dict, name, &text, type, FALSE);
      entry->modified = TRUE;
      dict->modified = TRUE;
      return;
   }
   DictionaryUpdateEntry(dict, entry, &text, type, FALSE, NULL);
}

void
Dictionary_SetUntypedF(Dictionary *dict, const char *text, const char *format, ...)
{
   DICTIONARY_NAME_FROM_FORMAT(name, format);
   DictionarySetText(dict, text, DICT_ANY, name);
}

void
Dictionary_SetStringF(Dictionary *dict, const char *text, const char *format, ...)
{
   DICTIONARY_NAME_FROM_FORMAT(name, format);
   DictionarySetText(dict, text, DICT_STRING, name);
}

// Taking the address of the by-value parameter is enough, since Dictionary_Set copies the value
// before it returns.
#define DICTIONARY_SET_TYPED(function, ctype, dictType)                                            \
   void function(Dictionary *dict, ctype value, const char *format, ...)                           \
   {                                                                                               \
      DICTIONARY_NAME_FROM_FORMAT(name, format);                                                   \
      Dictionary_Set(dict, &value, dictType, name);                                                \
   }

DICTIONARY_SET_TYPED(Dictionary_SetBoolF, Bool, DICT_BOOL)
DICTIONARY_SET_TYPED(Dictionary_SetLongF, int32_t, DICT_LONG)
DICTIONARY_SET_TYPED(Dictionary_SetInt64F, int64_t, DICT_INT64)
DICTIONARY_SET_TYPED(Dictionary_SetDoubleF, double, DICT_DOUBLE)

/* Splits "name=value" (no "=": an empty value) and sets or adds it. */
static void
DictionaryFromString(Dictionary *dict, const char *text, Bool replace, MsgList **messages)
{
   // The first equals sign splits the text, so "a=b=c" names "a" with the value "b=c". Spaces are
   // not trimmed and remain part of the name or value.
   const char *equals = strchr(text, '=');
   char *name =
      equals == NULL ? Util_SafeStrdup(text) : Util_SafeStrndup(text, (size_t)(equals - text));
   const char *value = equals == NULL ? "" : equals + 1;
   DictionaryEntry *entry = DictionaryLookup(dict, name);

   if (entry == NULL) {
      entry = DictionaryAddEntry(dict, name, &value, DICT_ANY, FALSE);
      entry->modified = TRUE;
      dict->modified = TRUE;
   } else if (replace) {
      // The text is passed as untyped, so an entry that already has a type keeps it and a bad text
      // is reported in messages.
      DictionaryUpdateEntry(dict, entry, &value, DICT_ANY, FALSE, messages);
   } else {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.alreadyDefined.string)Variable \"%s\" is already "
                     "defined.\n",
                     name);
   }
   // The entry made its own copy of the name, so this one can go on all three paths.
   DictionaryFreeString(name);
}

void
Dictionary_SetFromString(Dictionary *dict, const char *text, MsgList **messages)
{
   DictionaryFromString(dict, text, TRUE, messages);
}

void
Dictionary_AddFromString(Dictionary *dict, const char *text, MsgList **messages)
{
   DictionaryFromString(dict, text, FALSE, messages);
}

// TRUE means an entry was removed, even if it only recorded a default. In that case the dictionary
// is not marked modified.
Bool
Dictionary_Unset(Dictionary *dict, const char *name)
{
   DictionaryEntry *entry = DictionaryLookup(dict, name);

   if (entry == NULL) {
      return FALSE;
   }
   DictionaryRemoveEntry(dict, entry);
   return TRUE;
}

Bool
Dictionary_UnsetF(Dictionary *dict, const char *format, ...)
{
   DICTIONARY_NAME_FROM_FORMAT(name, format);
   return Dictionary_Unset(dict, name);
}

// Removes the entries whose names start with prefix, ignoring case, and tells whether there were
// any. An empty prefix removes them all.
Bool
Dictionary_UnsetPrefix(Dictionary *dict, const char *prefix)
{
   size_t length = strlen(prefix);
   Bool removed = FALSE;
   DictionaryEntry *e = dict->firstEntry;

   while (e != NULL) {
      // Read before the removal, which frees the entry together with its links.
      DictionaryEntry *next = e->next;

      if (strncasecmp(e->name, prefix, length) == 0) {
         DictionaryRemoveEntry(dict, e);
         removed = TRUE;
      }
      e = next;
   }
   return removed;
}
