/*
 * Inside a Dictionary: its entries and the file's lines, each a doubly
 * linked list, shared by the typed entries (dictionaryCore.cpp), the file
 * reading (dictionaryLoad.cpp) and writing (dictionaryWrite.cpp), the line
 * list (dictionaryLines.cpp) and the small services (dictionary.cpp).
 */
#pragma once

#include <cstdint>

#include "lib/public/csTypes.h"
#include "lib/public/dictionary.h"
#include "lib/public/hashTable.h"
#include "lib/public/msgList.h"
#include "lib/public/unicode.h"

struct DictionaryLine;

union DictionaryValue {
   char *text; /* untyped and string: owned UTF-8, NULL allowed */
   Bool boolean;
   int32_t number;
   double real;
   int32_t tristate;
   int64_t number64;
};

struct DictionaryEntry {
   DictionaryEntry *prev;
   DictionaryEntry *next;
   DictionaryValue value;
   char *name;
   uint32_t type;
   Bool modified;
   Bool written;
   Bool fromDefault;
   char *cachedText;
   DictionaryLine *line;
   char *cachedLine;
};

struct DictionaryLine {
   DictionaryLine *prev;
   DictionaryLine *next;
   char *text; /* the line's bytes and "\n" */
   DictionaryEntry *entry;
};

struct Dictionary {
   DictionaryEntry *firstEntry;
   DictionaryEntry *lastEntry;
   DictionaryLine *firstLine;
   DictionaryLine *lastLine;
   char *loadingFileName;
   int32_t lineNumber;
   HashTable *entryTable;
   uint32_t tableBuckets; /* grows with the entries, so a look-up stays short */
   Bool caseSensitive;
   uint32_t numEntries;
   UnicodeEncoding encoding;
   Bool modified;
};

/* Zeroes and frees a string, keeping errno. */
void DictionaryFreeString(char *text);

/* Frees every entry and line; the encoding becomes unknown. */
void DictionaryClear(Dictionary *dict);

DictionaryEntry *DictionaryLookup(Dictionary *dict, const char *name);

/* A new entry at the end; value points to a value of type (a string is copied). */
DictionaryEntry *DictionaryAddEntry(Dictionary *dict, const char *name, const void *value,
                                    uint32_t type, Bool fromDefault);

/* Appends (or puts first) a line of text and "\n" tied to entry. */
DictionaryLine *DictionaryAddLine(Dictionary *dict, const char *text, DictionaryEntry *entry,
                                  Bool atFront);

/* Unlinks and frees an entry, and the line that defines it. */
void DictionaryRemoveEntry(Dictionary *dict, DictionaryEntry *entry);

/* Unlinks and frees a line (its entry's link cleared). */
void DictionaryRemoveLine(Dictionary *dict, DictionaryLine *line);

/* The text of a typed value for writing ("%.9g" doubles); a new string. */
char *DictionaryValueFileText(const DictionaryEntry *entry);

/* Whether the entry holds a text value (untyped or string, not NULL). */
inline Bool
DictionaryHoldsText(const DictionaryEntry *entry)
{
   return (entry->type == DICT_ANY || entry->type == DICT_STRING) && entry->value.text != NULL;
}

/* The preferred name of an encoding (-1 the current one) for messages and files; "" when none. */
inline const char *
DictionaryEncodingName(UnicodeEncoding encoding)
{
   const char *name = Unicode_EncodingEnumToName(Unicode_ResolveEncoding(encoding));

   return name != NULL ? name : "";
}
