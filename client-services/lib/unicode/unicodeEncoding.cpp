/*
 * Encoding values and names of the Unicode module: resolving the default
 * encoding, the preferred name of a value and the value of a name. Name
 * look-ups go through the generated encoding table and a process-wide cache
 * of names already found (a lock-free hash table created on first use).
 */
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "lib/public/codeset.h"
#include "lib/public/csVerify.h"
#include "lib/public/hashTable.h"
#include "lib/public/log.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"
#include "lib/unicode/unicodeEncodingTable.h"

#define UNICODE_NAME_CACHE_BUCKETS 128

static std::atomic<UnicodeEncoding> currentEncoding{UNICODE_ENCODING_UNKNOWN};
static std::atomic<HashTable *> nameCache{NULL};

Bool
Unicode_IsEncodingValid(UnicodeEncoding encoding)
{
   return encoding < UNICODE_ENCODING_MAX;
}

UnicodeEncoding
UnicodeCurrentEncodingUncached(void)
{
   return Unicode_EncodingNameToEnum(CodeSet_GetCurrentCodeSet());
}

UnicodeEncoding
Unicode_GetCurrentEncoding(void)
{
   UnicodeEncoding encoding = currentEncoding.load();

   if (encoding == UNICODE_ENCODING_UNKNOWN) {
      /* Concurrent first callers compute the same value; either store is right. */
      encoding = UnicodeCurrentEncodingUncached();
      currentEncoding.store(encoding);
   }
   return encoding;
}

UnicodeEncoding
Unicode_ResolveEncoding(UnicodeEncoding encoding)
{
   return encoding == UNICODE_ENCODING_DEFAULT ? Unicode_GetCurrentEncoding() : encoding;
}

const char *
Unicode_EncodingEnumToName(UnicodeEncoding encoding)
{
   encoding = Unicode_ResolveEncoding(encoding);
   for (size_t i = 0; i < unicodeEncodingTableCount; i++) {
      const UnicodeEncodingRecord *record = &unicodeEncodingTable[i];

      if (record->encoding == encoding) {
         return record->names[record->preferredName];
      }
   }
   Log("%s: Unknown encoding %d.\n", __FUNCTION__, encoding);
   NOT_REACHED();
}

/* The letters and digits of name, in lower case, into buffer (cut to its size). */
static void
NormalizeName(const char *name, char *buffer, size_t size)
{
   size_t n = 0;

   for (const char *p = name; *p != '\0' && n + 1 < size; p++) {
      if (isalnum((unsigned char)*p)) {
         buffer[n++] = (char)tolower((unsigned char)*p);
      }
   }
   buffer[n] = '\0';
}

/* "windows-" or "Windows-" and nothing but digits: the code page, else -1. */
static long
WindowsCodePage(const char *name)
{
   const char *digits;

   if (strncmp(name, "windows-", 8) != 0 && strncmp(name, "Windows-", 8) != 0) {
      return -1;
   }
   digits = name + 8;
   if (*digits == '\0' || strspn(digits, "0123456789") != strlen(digits) || strlen(digits) > 9) {
      return -1;
   }
   return strtol(digits, NULL, 10);
}

/* The index of the record that holds name, or -1. */
static ptrdiff_t
UnicodeIANALookup(const char *name)
{
   long codePage = WindowsCodePage(name);
   char wanted[256];

   if (codePage >= 0) {
      for (size_t i = 0; i < unicodeEncodingTableCount; i++) {
         if (unicodeEncodingTable[i].windowsCodePage == (uint32_t)codePage) {
            return (ptrdiff_t)i;
         }
      }
   }
   for (size_t i = 0; i < unicodeEncodingTableCount; i++) {
      for (const char *const *n = unicodeEncodingTable[i].names; *n != NULL; n++) {
         if (strcmp(*n, name) == 0) {
            return (ptrdiff_t)i;
         }
      }
   }
   NormalizeName(name, wanted, sizeof wanted);
   for (size_t i = 0; i < unicodeEncodingTableCount; i++) {
      for (const char *const *n = unicodeEncodingTable[i].names; *n != NULL; n++) {
         char candidate[256];

         NormalizeName(*n, candidate, sizeof candidate);
         if (strcmp(candidate, wanted) == 0) {
            return (ptrdiff_t)i;
         }
      }
   }
   Log("%s: Did not find an IANA match for encoding \"%s\"\n", __FUNCTION__, name);
   return -1;
}

UnicodeEncoding
Unicode_EncodingNameToEnum(const char *name)
{
   HashTable *cache =
      HashTable_AllocOnce(&nameCache, UNICODE_NAME_CACHE_BUCKETS,
                          HASH_ISTRING_KEY | HASH_FLAG_ATOMIC | HASH_FLAG_COPYKEY, NULL);
   void *cached;
   ptrdiff_t index;

   if (HashTable_Lookup(cache, name, &cached)) {
      index = (ptrdiff_t)(uintptr_t)cached;
   } else {
      index = UnicodeIANALookup(name);
      if (index < 0) {
         return UNICODE_ENCODING_UNKNOWN;
      }
      HashTable_Insert(cache, name, (void *)(uintptr_t)index);
   }
   return unicodeEncodingTable[index].usable ? unicodeEncodingTable[index].encoding
                                             : UNICODE_ENCODING_UNKNOWN;
}

void
UnicodeIANACacheFree(void)
{
   HashTable_Free(nameCache.exchange(NULL));
}
