/*
 * Bounded string functions over the format engine (bsd_output.h) and the C
 * library's string calls. Every bounded output is cut back to a whole UTF-8
 * character; every copy or format that must fit and does not is fatal.
 */
#include "lib/public/str.h"

#include <cstdlib>
#include <cstring>

#include "lib/public/bsd_output.h"
#include "lib/public/csVerify.h"
#include "lib/public/log.h"

namespace {

[[noreturn]] void BufferTooSmall(int line);
void CutAtCharacterBoundary(char *buffer, size_t size);
int FormatOrPanic(char *buffer, size_t size, Bool cLocale, const char *format, va_list arguments,
                  int line);

} // namespace

// Returns the length only when text and terminator both fit. BsdVsnprintf reports the length of
// the whole text even after cutting it, so a result of size or more becomes -1 here: "abcd" into 4
// bytes gives length 4, leaves "abc" and returns -1. ServiceImplLogV relies on that -1 to fall
// back to strlen. With size 0 nothing is written and the result is -1.
int
Str_Vsnprintf(char *buffer, size_t size, const char *format, va_list arguments)
{
   /* A NULL buffer would put the engine in its allocating mode. */
   char nowhere;
   char *target = buffer != NULL ? buffer : &nowhere;
   int length = BsdVsnprintf(&target, buffer != NULL ? size : 0, format, arguments);

   // The sign test has to come first: a negative length cast to size_t would be huge.
   if (length < 0 || static_cast<size_t>(length) >= size) {
      if (size > 0) {
         CutAtCharacterBoundary(buffer, size);
      }
      return -1;
   }
   return length;
}

int
Str_Snprintf(char *buffer, size_t size, const char *format, ...)
{
   va_list arguments;
   va_start(arguments, format);
   int length = Str_Vsnprintf(buffer, size, format, arguments);
   va_end(arguments);
   return length;
}

// Unlike Str_Snprintf this never returns a cut text: the result lies between 0 and size - 1, or
// the process ends in Panic.
int
Str_Sprintf(char *buffer, size_t size, const char *format, ...)
{
   va_list arguments;
   va_start(arguments, format);
   int length = FormatOrPanic(buffer, size, FALSE, format, arguments, __LINE__);
   va_end(arguments);
   return length;
}

int
Str_SprintfC(char *buffer, size_t size, const char *format, ...)
{
   va_list arguments;
   va_start(arguments, format);
   int length = FormatOrPanic(buffer, size, TRUE, format, arguments, __LINE__);
   va_end(arguments);
   return length;
}

char *
Str_Strcpy(char *destination, const char *source, size_t size)
{
   size_t length = strlen(source);

   if (length >= size) {
      BufferTooSmall(__LINE__);
   }
   memcpy(destination, source, length + 1);
   return destination;
}

// Copies at most n bytes, stopping early at a terminator, so source needs none if n bytes are
// readable. The destination needs one byte more than is copied: n = 4 over "abcdef" requires a
// size of at least 5.
char *
Str_CopyBounded(char *destination, size_t size, const char *source, size_t n)
{
   size_t length = strnlen(source, n);

   if (length >= size) {
      BufferTooSmall(__LINE__);
   }
   memcpy(destination, source, length);
   destination[length] = '\0';
   return destination;
}

size_t
Str_BoundedLength(const char *buffer, size_t n)
{
   return strnlen(buffer, n);
}

// Only the needle has to be terminated; the haystack is searched up to n bytes or its terminator.
// An empty needle matches at the start.
const char *
Str_FindBounded(const char *haystack, const char *needle, size_t n)
{
   size_t needleLength = strlen(needle);
   size_t haystackLength = strnlen(haystack, n);

   if (needleLength == 0) {
      return haystack;
   }
   return static_cast<const char *>(memmem(haystack, haystackLength, needle, needleLength));
}

char *
Str_Strcat(char *destination, const char *source, size_t size)
{
   size_t destinationLength = strlen(destination);
   size_t sourceLength = strlen(source);

   // Two comparisons instead of a sum, so nothing can wrap: the first guarantees that size -
   // sourceLength stays positive. With size 8 and 5 bytes present, 2 more fit (5 < 6) and 3 do not
   // (5 >= 5).
   if (sourceLength >= size || destinationLength >= size - sourceLength) {
      BufferTooSmall(__LINE__);
   }
   memcpy(destination + destinationLength, source, sourceLength + 1);
   return destination;
}

char *
Str_AppendBounded(char *destination, size_t size, const char *source, size_t n)
{
   size_t destinationLength = strnlen(destination, size);
   size_t room = size - destinationLength; /* what the two lengths are compared against */
   size_t sourceLength = strnlen(source, n);

   // Fewer than room bytes fit whatever source holds, so strlen runs only when n reaches room;
   // source must then be terminated. A destination without a terminator within size leaves room 0
   // and ends in BufferTooSmall.
   if (n >= room && strlen(source) >= room) {
      BufferTooSmall(__LINE__);
   }
   memcpy(destination + destinationLength, source, sourceLength);
   destination[destinationLength + sourceLength] = '\0';
   return destination;
}

char *
Str_Asprintf(size_t *length, const char *format, ...)
{
   va_list arguments;
   va_start(arguments, format);
   char *text = Str_Vasprintf(length, format, arguments);
   va_end(arguments);
   return text;
}

// The NULL text selects the engine's allocating mode, and the caller releases the result with
// free. On failure NULL is returned and *length keeps its old value.
char *
Str_Vasprintf(size_t *length, const char *format, va_list arguments)
{
   char *text = NULL;
   int result = BsdVsnprintf(&text, 0, format, arguments);

   if (result < 0) {
      return NULL;
   }
   if (length != NULL) {
      *length = static_cast<size_t>(result);
   }
   return text;
}

char *
Str_SafeAsprintf(size_t *length, const char *format, ...)
{
   va_list arguments;
   va_start(arguments, format);
   char *text = Str_SafeVasprintf(length, format, arguments);
   va_end(arguments);
   return text;
}

char *
Str_SafeVasprintf(size_t *length, const char *format, va_list arguments)
{
   char *text = Str_Vasprintf(length, format, arguments);

   VERIFY(text != NULL);
   return text;
}

// Changes ASCII letters in place, whatever the locale; bytes from 0x80 up stay as they are, so
// UTF-8 sequences survive.
char *
Str_ToLower(char *string)
{
   for (char *p = string; *p != '\0'; p++) {
      if (*p >= 'A' && *p <= 'Z') {
         *p = static_cast<char>(*p - 'A' + 'a');
      }
   }
   return string;
}

char *
Str_ToUpper(char *string)
{
   for (char *p = string; *p != '\0'; p++) {
      if (*p >= 'a' && *p <= 'z') {
         *p = static_cast<char>(*p - 'a' + 'A');
      }
   }
   return string;
}

namespace {

// The line is that of the check in this file, not of the outside caller. Panic exits the process,
// which makes [[noreturn]] hold.
[[noreturn]] void
BufferTooSmall(int line)
{
   Panic("%s:%d Buffer too small\n", Fatal_ModuleTag(__FILE__), line);
}

/*
 * Terminates a cut text so that it ends on a character boundary: from its
 * last byte back over continuation bytes to the lead byte, which is dropped
 * with its continuation bytes when it announces more than remain.
 */
void
CutAtCharacterBoundary(char *buffer, size_t size)
{
   unsigned char *bytes = reinterpret_cast<unsigned char *>(buffer);
   // size must be at least 1, or size - 1 wraps; callers test for it.
   size_t length = strnlen(buffer, size - 1);

   if (length > 0 && bytes[length - 1] >= 0x80) {
      size_t lead = length - 1;
      while (lead > 0 && (bytes[lead] & 0xC0) == 0x80) {
         lead--;
      }
      size_t remaining = length - lead - 1;
      size_t announced = (bytes[lead] & 0xE0) == 0xC0   ? 1
                         : (bytes[lead] & 0xF0) == 0xE0 ? 2
                         : (bytes[lead] & 0xF8) == 0xF0 ? 3
                                                        : 0;
      // "ab" and a three-byte character cut after E2 82 has length 4 and lead 2: one byte remains,
      // two are announced, so the text ends at "ab". A complete character announces exactly what
      // remains and stays.
      if (announced > remaining) {
         length = lead;
      }
   }
   buffer[length] = '\0';
}

int
FormatOrPanic(char *buffer, size_t size, Bool cLocale, const char *format, va_list arguments,
              int line)
{
   char *target = buffer;
   int length = cLocale ? BsdVsnprintfCLocale(&target, size, format, arguments)
                        : BsdVsnprintf(&target, size, format, arguments);

   if (length < 0 || static_cast<size_t>(length) >= size) {
      if (size > 0) {
         CutAtCharacterBoundary(buffer, size);
      }
      BufferTooSmall(line);
   }
   return length;
}

} // namespace
