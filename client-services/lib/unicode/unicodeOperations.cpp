/*
 * Code-point operations of the Unicode module (length, substring, search,
 * compare, replace, join, format) and its once-only initialisation. Strings
 * are decoded to code points, worked on, and encoded again; invalid UTF-8
 * input is fatal, as it can only come from a bug inside the library.
 */
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "lib/public/codeset.h"
#include "lib/public/csVerify.h"
#include "lib/public/log.h"
#include "lib/public/str.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"
#include "lib/unicode/unicodeCaseFolding.h"

/* A string as code points (ended by 0) and their count; ends the process when not UTF-8. */
struct CodePoints {
   uint32_t *points;
   ptrdiff_t count;
};

static CodePoints
Decode(const char *string, const char *tag)
{
   CodePoints cp;

   if (!CodeSet_UTF8ToUTF32(string, &cp.points)) {
      Panic("%s: invalid UTF8 string @ %p\n", tag, (const void *)string);
   }
   cp.count = 0;
   while (cp.points[cp.count] != 0) {
      cp.count++;
   }
   return cp;
}

/*
 * Clamps a range to [0, count]: a start past the end is the end; a negative
 * length, or one past the end, runs to it. The length is compared with the
 * room left, as start + length can pass PTRDIFF_MAX.
 */
static void
ClampRange(ptrdiff_t count, ptrdiff_t *start, ptrdiff_t *length)
{
   if (*start < 0 || *start > count) {
      *start = count;
   }
   if (*length < 0 || *length > count - *start) {
      *length = count - *start;
   }
}

/* A new UTF-8 string of points[0, count). */
static char *
Encode(const uint32_t *points, ptrdiff_t count)
{
   uint32_t *copy = (uint32_t *)Util_SafeCalloc((size_t)count + 1, sizeof *copy);
   char *utf8;

   memcpy(copy, points, (size_t)count * sizeof *copy);
   if (!CodeSet_UTF32ToUTF8(copy, &utf8)) {
      utf8 = NULL;
   }
   free(copy);
   return utf8;
}

ptrdiff_t
Unicode_LengthInCodePoints(const char *string)
{
   return CodeSet_LengthInCodePoints(string);
}

char *
Unicode_Substr(const char *string, ptrdiff_t start, ptrdiff_t length)
{
   CodePoints cp = Decode(string, "Unicode_Substr");
   char *result;

   ClampRange(cp.count, &start, &length);
   result = Encode(cp.points + start, length);
   free(cp.points);
   VERIFY(result != NULL);
   return result;
}

static ptrdiff_t
FindInRange(const char *string, ptrdiff_t start, ptrdiff_t length, const char *search,
            ptrdiff_t searchStart, ptrdiff_t searchLength, Bool last, const char *tag)
{
   CodePoints hay = Decode(string, tag);
   CodePoints needle = Decode(search, tag);
   ptrdiff_t found = -1;

   ClampRange(hay.count, &start, &length);
   ClampRange(needle.count, &searchStart, &searchLength);
   if (searchLength == 0) {
      found = start;
   } else {
      for (ptrdiff_t i = start; i + searchLength <= start + length; i++) {
         if (memcmp(hay.points + i, needle.points + searchStart,
                    (size_t)searchLength * sizeof(uint32_t)) == 0) {
            found = i;
            if (!last) {
               break;
            }
         }
      }
   }
   free(hay.points);
   free(needle.points);
   return found;
}

ptrdiff_t
Unicode_FindSubstrInRange(const char *string, ptrdiff_t start, ptrdiff_t length, const char *search,
                          ptrdiff_t searchStart, ptrdiff_t searchLength)
{
   return FindInRange(string, start, length, search, searchStart, searchLength, FALSE,
                      "Unicode_FindSubstrInRange");
}

ptrdiff_t
Unicode_FindLastSubstrInRange(const char *string, ptrdiff_t start, ptrdiff_t length,
                              const char *search, ptrdiff_t searchStart, ptrdiff_t searchLength)
{
   return FindInRange(string, start, length, search, searchStart, searchLength, TRUE,
                      "Unicode_FindLastSubstrInRange");
}

/* The range of string as a new UTF-16 array (ended by 0); NULL when it cannot be encoded. */
static uint16_t *
RangeAsUtf16(const char *string, ptrdiff_t start, ptrdiff_t length)
{
   char *range;
   char *units;
   size_t bytes;

   if (start == 0 && length == -1) {
      if (!CodeSet_IsValidUTF8String(string)) {
         Panic("%s: invalid UTF8 string @ %p\n", "Unicode_Substr", (const void *)string);
      }
      range = Util_SafeStrdup(string);
   } else {
      CodePoints cp = Decode(string, "Unicode_Substr");

      ClampRange(cp.count, &start, &length);
      range = Encode(cp.points + start, length);
      free(cp.points);
      if (range == NULL) {
         return NULL;
      }
   }
   if (!CodeSet_Utf8ToUtf16le(range, strlen(range), &units, &bytes)) {
      free(range);
      return NULL;
   }
   free(range);
   /* The converted buffer ends in four zero bytes: a zero unit terminates it. */
   return (uint16_t *)units;
}

/* The code point at a difference: a surrogate pair combined from the unfolded units. */
static uint32_t
CodePointAt(const uint16_t *units, size_t i)
{
   uint32_t unit = units[i];

   if (unit >= 0xD800 && unit <= 0xDBFF && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      return 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
   }
   return unit;
}

int
Unicode_CompareRange(const char *string1, ptrdiff_t start1, ptrdiff_t length1, const char *string2,
                     ptrdiff_t start2, ptrdiff_t length2, Bool ignoreCase)
{
   uint16_t *a = RangeAsUtf16(string1, start1, length1);
   uint16_t *b = RangeAsUtf16(string2, start2, length2);
   int result = 0;

   if (a == NULL || b == NULL) {
      free(a);
      free(b);
      return -1;
   }
   for (size_t i = 0;; i++) {
      uint16_t x = ignoreCase ? UnicodeSimpleCaseFold(a[i]) : a[i];
      uint16_t y = ignoreCase ? UnicodeSimpleCaseFold(b[i]) : b[i];

      if (x != y) {
         uint32_t cx = x >= 0xD800 && x <= 0xDFFF ? CodePointAt(a, i) : x;
         uint32_t cy = y >= 0xD800 && y <= 0xDFFF ? CodePointAt(b, i) : y;

         if (cx == cy) {
            NOT_REACHED();
         }
         result = cx < cy ? -1 : 1;
         break;
      }
      if (x == 0) {
         break;
      }
   }
   free(a);
   free(b);
   return result;
}

char *
Unicode_ReplaceRange(const char *destination, ptrdiff_t start, ptrdiff_t length, const char *source,
                     ptrdiff_t sourceStart, ptrdiff_t sourceLength)
{
   CodePoints dst = Decode(destination, "Unicode_Substr");
   CodePoints src = Decode(source, "Unicode_Substr");
   uint32_t *joined;
   ptrdiff_t n = 0;
   char *result;

   ClampRange(dst.count, &start, &length);
   ClampRange(src.count, &sourceStart, &sourceLength);
   joined = (uint32_t *)Util_SafeCalloc((size_t)(dst.count + src.count) + 1, sizeof *joined);
   memcpy(joined, dst.points, (size_t)start * sizeof *joined);
   n = start;
   memcpy(joined + n, src.points + sourceStart, (size_t)sourceLength * sizeof *joined);
   n += sourceLength;
   memcpy(joined + n, dst.points + start + length,
          (size_t)(dst.count - start - length) * sizeof *joined);
   n += dst.count - start - length;
   result = Encode(joined, n);
   free(joined);
   free(dst.points);
   free(src.points);
   VERIFY(result != NULL);
   return result;
}

char *
Unicode_Join(const char *first, ...)
{
   va_list arguments;
   size_t total;
   char *result;

   if (first == NULL) {
      return NULL;
   }
   total = strlen(first);
   va_start(arguments, first);
   for (const char *next = va_arg(arguments, const char *); next != NULL;
        next = va_arg(arguments, const char *)) {
      total += strlen(next);
   }
   va_end(arguments);

   result = (char *)Util_SafeMalloc(total + 1);
   strcpy(result, first);
   va_start(arguments, first);
   for (const char *next = va_arg(arguments, const char *); next != NULL;
        next = va_arg(arguments, const char *)) {
      strcat(result, next);
   }
   va_end(arguments);
   return result;
}

char *
Unicode_Format(const char *format, ...)
{
   va_list arguments;
   char *result;

   va_start(arguments, format);
   result = Str_Vasprintf(NULL, format, arguments);
   va_end(arguments);
   return result;
}

/* ---------------------------------------------------------------------------
 * Initialisation: CodeSet_Init once per process, serialised by a spin lock.
 */

static std::atomic<int> initLock{0};
static Bool initialized = FALSE;

#define UNICODE_INIT_RETRY_US 250000

void
Unicode_InitWithIcuDir(int argc, char ***argv, char ***environment, const char *icuDirectory)
{
   (void)argc;
   (void)argv;
   (void)environment;
   while (initLock.exchange(1) != 0) {
      usleep(UNICODE_INIT_RETRY_US);
   }
   if (!initialized) {
      if (!CodeSet_Init(icuDirectory)) {
         Panic("Failed to initialize codeset.\n");
      }
      initialized = TRUE;
   }
   initLock.store(0);
}

void
Unicode_Init(int argc, char ***argv, char ***environment)
{
   Unicode_InitWithIcuDir(argc, argv, environment, NULL);
}

void
Unicode_InitAlias(int argc, char ***argv, char ***environment)
{
   Unicode_InitWithIcuDir(argc, argv, environment, NULL);
}
