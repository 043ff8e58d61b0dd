/*
 * Byte-string utilities of the library. The number parsers wrap the C
 * library's strto* functions with the whole-text and range rules callers
 * rely on; the list functions treat a string as elements between one
 * delimiter byte. Every returned string is a new allocation.
 */
#include "lib/public/strutil.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/public/csVerify.h"
#include "lib/public/str.h"
#include "lib/public/util.h"

namespace {

/* The fatal checks whose lines callers know by number. */
constexpr char kSourceFile[] = "lib/misc/strutil.cpp";
constexpr int kDynBufAppendLine = 1289;
constexpr int kAppendLengthLine = 1325;

/* From -2^31 to 2^32 - 1: compared as it is, since adding 2^31 first overflows near INT64_MAX. */
Bool
FitsIn32Bits(int64_t value)
{
   return value >= INT32_MIN && value <= (int64_t)UINT32_MAX;
}

/* strtoll/strtoull over the whole text; errno is reset first. */
Bool
WholeSigned(const char *text, int64_t *value)
{
   char *end;

   // A successful strtoll leaves errno alone, so an ERANGE left by an earlier call would otherwise
   // look like an overflow of this text.
   errno = 0;
   *value = strtoll(text, &end, 0);
   // The test against text refuses input without digits, such as an empty string, where end also
   // stands on the terminator. Base 0 reads "0x10" as 16 and "010" as 8. The value is stored even
   // when the result is FALSE.
   return *end == '\0' && end != text && errno != ERANGE;
}

// strtoull accepts a minus sign and negates the number, so "-1" passes and gives 2^64 - 1. Text
// without digits fails through end == text, whatever checkEinval says.
Bool
WholeUnsigned(const char *text, uint64_t *value, Bool checkEinval)
{
   char *end;

   errno = 0;
   *value = strtoull(text, &end, 0);
   if (errno == ERANGE || (checkEinval && errno == EINVAL)) {
      return FALSE;
   }
   return *end == '\0' && end != text;
}

// The element is not terminated at its end, hence the explicit length. Comparing lengths first
// keeps an item from matching an element that merely starts with it.
Bool
ElementEquals(const char *element, size_t length, const char *item, Bool caseless)
{
   return strlen(item) == length &&
          (caseless ? strncasecmp(element, item, length) : strncmp(element, item, length)) == 0;
}

// A NULL list has no elements, but an empty string has one empty element, so an empty item is
// found in it.
Bool
ListContains(const char *list, char delimiter, const char *item, Bool caseless)
{
   if (list == NULL) {
      return FALSE;
   }
   for (const char *p = list;;) {
      const char *end = strchr(p, delimiter);
      size_t length = end == NULL ? strlen(p) : (size_t)(end - p);
      if (ElementEquals(p, length, item, caseless)) {
         return TRUE;
      }
      // Tested after the comparison because the last element has no delimiter behind it and must
      // still be looked at.
      if (end == NULL) {
         return FALSE;
      }
      p = end + 1;
   }
}

// Removes the first match only and edits the caller's string in place. Removing the sole element
// leaves an empty string.
void
ListRemove(char *list, char delimiter, const char *item, Bool caseless)
{
   if (list == NULL) {
      return;
   }
   for (char *p = list;;) {
      char *end = strchr(p, delimiter);
      size_t length = end == NULL ? strlen(p) : (size_t)(end - p);
      if (ElementEquals(p, length, item, caseless)) {
         if (end != NULL) {
            // Moves the rest and its terminator over the element and its delimiter: removing b
            // from "a,b,c" copies "c" onto "b,c" and leaves "a,c". The ranges may overlap, which
            // memcpy does not permit.
            memmove(p, end + 1, strlen(end + 1) + 1);
         } else if (p > list) {
            // The last element goes together with the delimiter before it, so "a,b" becomes "a"
            // and not "a,".
            p[-1] = '\0';
         } else {
            *p = '\0';
         }
         return;
      }
      if (end == NULL) {
         return;
      }
      p = end + 1;
   }
}

Bool
HasSuffix(const char *text, const char *suffix, Bool caseless)
{
   size_t textLength = strlen(text);
   size_t suffixLength = strlen(suffix);

   // Without this, tail would point before the start of text.
   if (suffixLength > textLength) {
      return FALSE;
   }
   const char *tail = text + textLength - suffixLength;
   return (caseless ? strcasecmp(tail, suffix) : strcmp(tail, suffix)) == 0;
}

} // namespace

// The caller frees the token and passes the same index again for the next one. With text "a,,b"
// and delimiter "," the calls give "a" with index 1, "b" with index 4, then NULL. Runs of
// delimiters never produce empty tokens.
char *
StrUtil_GetNextToken(unsigned *index, const char *text, const char *delimiters)
{
   size_t i = *index;

   // The terminator is tested first because strchr also finds the '\0' that ends delimiters, which
   // would carry the loop past the end of text.
   while (text[i] != '\0' && strchr(delimiters, text[i]) != NULL) {
      i++;
   }
   if (text[i] == '\0') {
      *index = (unsigned)i;
      return NULL;
   }
   size_t start = i;
   while (text[i] != '\0' && strchr(delimiters, text[i]) == NULL) {
      i++;
   }
   *index = (unsigned)i;
   return Util_SafeStrndup(text + start, i - start);
}

// The index moves past the token even when the token is no number, so a caller can go on to the
// next one. With no token left, out is not written, and free accepts the NULL.
Bool
StrUtil_TokenToInt32(int32_t *out, unsigned *index, const char *text, const char *delimiters)
{
   char *token = StrUtil_GetNextToken(index, text, delimiters);
   Bool ok = token != NULL && StrUtil_StrToInt(out, token);

   free(token);
   return ok;
}

Bool
StrUtil_TokenToUint32(uint32_t *out, unsigned *index, const char *text, const char *delimiters)
{
   char *token = StrUtil_GetNextToken(index, text, delimiters);
   Bool ok = token != NULL && StrUtil_ParseUint32(out, token);

   free(token);
   return ok;
}

Bool
StrUtil_TokenToInt64(int64_t *out, unsigned *index, const char *text, const char *delimiters)
{
   char *token = StrUtil_GetNextToken(index, text, delimiters);
   Bool ok = token != NULL && StrUtil_StrToInt64(out, token);

   free(token);
   return ok;
}

// Takes the signed and the unsigned 32-bit range alike: "4294967295" succeeds and stores -1. On
// FALSE, out has still been overwritten with the low 32 bits.
Bool
StrUtil_StrToInt(int32_t *out, const char *text)
{
   int64_t value;
   Bool whole = WholeSigned(text, &value);

   *out = (int32_t)(uint32_t)value;
   return whole && FitsIn32Bits(value);
}

// Negative text down to -2^31 is accepted and wraps, so "-1" succeeds and stores 4294967295.
Bool
StrUtil_ParseUint32(uint32_t *out, const char *text)
{
   int64_t value;
   Bool whole = WholeSigned(text, &value);

   *out = (uint32_t)value;
   return whole && FitsIn32Bits(value);
}

Bool
StrUtil_StrToInt64(int64_t *out, const char *text)
{
   return WholeSigned(text, out);
}

Bool
StrUtil_StrToUint64(uint64_t *out, const char *text)
{
   return WholeUnsigned(text, out, TRUE);
}

Bool
StrUtil_ParseUint64NoEinval(uint64_t *out, const char *text)
{
   return WholeUnsigned(text, out, FALSE);
}

Bool
StrUtil_ParseDouble(double *out, const char *text)
{
   char *end;

   errno = 0;
   *out = strtod(text, &end);
   return *end == '\0' && end != text && errno != ERANGE;
}

// Reads a number from the front of a longer text and moves *text behind it: "12.5" gives 12 and
// leaves ".5". On failure neither out nor *text changes.
Bool
StrUtil_ParseDecimalUint(uint32_t *out, const char **text)
{
   char *end;

   errno = 0;
   unsigned long value = strtoul(*text, &end, 10);
   // unsigned long can be 64 bits wide, in which case strtoul reports no ERANGE for numbers just
   // above 32 bits.
   if (end == *text || errno == ERANGE || value > 0xFFFFFFFFul) {
      return FALSE;
   }
   *out = (uint32_t)value;
   *text = end;
   return TRUE;
}

static Bool ByteCountFromDouble(double bytes, uint64_t *out);

// A number, optional blanks, then a unit in either case, with a further B allowed after K, M, G
// and T. "1.5K" gives 1536 and "2s", in units of 512, gives 1024. The default multiplier counts
// only when no unit follows.
Bool
StrUtil_ParseByteCount(uint64_t *out, const char *text, uint64_t defaultMultiplier)
{
   char *end;
   int shift;

   errno = 0;
   double value = strtod(text, &end);
   if (errno == ERANGE || end == text) {
      return FALSE;
   }
   while (*end == ' ' || *end == '\t') {
      end++;
   }
   if (*end == '\0') {
      return ByteCountFromDouble(value * (double)defaultMultiplier, out);
   }
   // The cast matters because toupper is undefined for negative values other than EOF, which a
   // plain char above 127 can become.
   switch (toupper((unsigned char)*end)) {
      case 'B':
         shift = 0;
         break;
      case 'K':
         shift = 10;
         break;
      case 'M':
         shift = 20;
         break;
      case 'G':
         shift = 30;
         break;
      case 'T':
         shift = 40;
         break;
      case 'S':
         shift = 9;
         break;
      default:
         return FALSE;
   }
   char unit = (char)toupper((unsigned char)*end++);
   // Lets "KB" through, while "BB" and "SB" keep a character too many and fail the end test below.
   if (unit != 'B' && unit != 'S' && (*end == 'B' || *end == 'b')) {
      end++;
   }
   if (*end != '\0') {
      return FALSE;
   }
   return ByteCountFromDouble(std::ldexp(value, shift), out);
}

/*
 * A count of bytes truncated to an unsigned 64-bit integer; FALSE for what
 * no count can be (negative, not a number, infinite, 2^64 or more), whose
 * conversion C++ leaves undefined.
 */
static Bool
ByteCountFromDouble(double bytes, uint64_t *out)
{
   // Written as a negated range because every comparison with a NaN is false, so NaN is refused
   // here as well.
   if (!(bytes >= 0.0 && bytes < 18446744073709551616.0)) {
      return FALSE;
   }
   // From 2^63 up the value is converted in two parts: the remainder after taking 2^63 away, and
   // the top bit added back as an integer.
   if (bytes >= 9223372036854775808.0) {
      *out = (uint64_t)(bytes - 9223372036854775808.0) + ((uint64_t)1 << 63);
   } else {
      *out = (uint64_t)bytes;
   }
   return TRUE;
}

// Rounds to the nearest 512-byte sector, halves upward: 255 bytes give 0 and 256 give 1. The
// addition cannot wrap, since the byte count comes from a double and the largest double below 2^64
// is 2^64 - 2048.
Bool
StrUtil_ParseSectorCount(uint64_t *out, const char *text, uint64_t defaultMultiplier)
{
   uint64_t bytes;

   if (!StrUtil_ParseByteCount(&bytes, text, defaultMultiplier)) {
      return FALSE;
   }
   *out = (bytes + 256) >> 9;
   return TRUE;
}

// 1 gives "1 byte", 1536 gives "1.5 KB" and 2048 gives "2 KB". The caller frees the text.
char *
StrUtil_ByteCountText(uint64_t bytes)
{
   static const struct {
      int shift;
      const char *format;
   } kUnits[] = {{40, "%s TB"}, {30, "%s GB"}, {20, "%s MB"}, {10, "%s KB"}};
   const char *format = bytes == 1 ? "%s byte" : "%s bytes";
   double value = (double)bytes;

   // The units run from largest to smallest, so the first one that fits is the right one.
   for (const auto &unit : kUnits) {
      if (bytes >= (uint64_t)1 << unit.shift) {
         value = std::ldexp((double)bytes, -unit.shift);
         format = unit.format;
         break;
      }
   }
   // Values within 0.01 of a whole number lose their decimal. The unit is already chosen by then,
   // so 1048575 bytes, about 1023.999 KB, print as "1024 KB".
   unsigned decimals = std::fabs(value - std::round(value)) < 0.01 ? 0 : 1;
   if (decimals == 0) {
      value = std::round(value);
   }
   char numberFormat[16];
   // Builds "%.0f" or "%.1f" for the next call; the doubled percent sign yields the literal one.
   Str_Sprintf(numberFormat, sizeof numberFormat, "%%.%uf", decimals);
   char *number = Str_SafeAsprintf(NULL, numberFormat, value);
   char *text = Str_SafeAsprintf(NULL, format, number);
   free(number);
   return text;
}

// strncmp stops at the end of a text shorter than the prefix, so that case is simply unequal. An
// empty prefix matches.
Bool
StrUtil_HasPrefix(const char *text, const char *prefix)
{
   return strncmp(text, prefix, strlen(prefix)) == 0;
}

Bool
StrUtil_HasPrefixCaseless(const char *text, const char *prefix)
{
   return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

Bool
StrUtil_HasSuffix(const char *text, const char *suffix)
{
   return HasSuffix(text, suffix, FALSE);
}

Bool
StrUtil_HasSuffixCaseless(const char *text, const char *suffix)
{
   return HasSuffix(text, suffix, TRUE);
}

const char *
StrUtil_FindCaseless(const char *haystack, const char *needle)
{
   // Checked before the haystack, so an empty needle returns the haystack itself, even when that
   // is NULL.
   if (needle == NULL || *needle == '\0') {
      return haystack;
   }
   if (haystack == NULL || *haystack == '\0') {
      return NULL;
   }
   size_t length = strlen(needle);
   for (const char *p = haystack; *p != '\0'; p++) {
      if (strncasecmp(p, needle, length) == 0) {
         return p;
      }
   }
   return NULL;
}

Bool
StrUtil_AllAscii(const char *text)
{
   for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++) {
      if (*p & 0x80) {
         return FALSE;
      }
   }
   return TRUE;
}

// A newline counts as part of its line: "ab\nc" gives 3. The buffer needs no terminator.
size_t
StrUtil_MaxLineLength(const char *buffer, size_t size)
{
   size_t longest = 0;
   size_t current = 0;

   for (size_t i = 0; i < size; i++) {
      current++;
      if (buffer[i] == '\n') {
         longest = current > longest ? current : longest;
         current = 0;
      }
   }
   // A last line without a newline has not been compared in the loop.
   return current > longest ? current : longest;
}

char *
StrUtil_TrimmedCopy(const char *text)
{
   const char *start = text;
   const char *end = text + strlen(text);

   while (*start != '\0' && isspace((unsigned char)*start)) {
      start++;
   }
   // The bound at start makes text of nothing but white space come out as an empty string.
   while (end > start && isspace((unsigned char)end[-1])) {
      end--;
   }
   return Util_SafeStrndup(start, (size_t)(end - start));
}

// Matches are taken from left to right without overlap, and inserted text is not searched again:
// replacing "aa" by "b" in "aaa" gives "ba".
char *
StrUtil_ReplaceEvery(const char *text, const char *from, const char *to)
{
   size_t fromLength = strlen(from);
   size_t toLength = strlen(to);
   size_t occurrences = 0;

   // An empty from would match at the same place forever in both loops.
   VERIFY(fromLength > 0);
   for (const char *p = strstr(text, from); p != NULL; p = strstr(p + fromLength, from)) {
      occurrences++;
   }
   // Subtracting first cannot go below zero, as the counted matches do not overlap. The copy loop
   // must step exactly like the counting loop, or this size would be wrong.
   size_t length = strlen(text) - occurrences * fromLength + occurrences * toLength;
   char *result = static_cast<char *>(Util_SafeMalloc(length + 1));
   char *out = result;
   const char *p = text;
   for (const char *match = strstr(p, from); match != NULL; match = strstr(p, from)) {
      memcpy(out, p, (size_t)(match - p));
      out += match - p;
      memcpy(out, to, toLength);
      out += toLength;
      p = match + fromLength;
   }
   strcpy(out, p);
   return result;
}

// Returns a pointer into the caller's own string, not an allocation. Repeated calls walk the
// pieces: "a,b" gives "a", then "b" with *text set to NULL, then NULL.
char *
StrUtil_CutAtFirst(char **text, char byte)
{
   char *head = *text;

   if (head == NULL) {
      return NULL;
   }
   char *found = strchr(head, byte);
   if (found == NULL) {
      *text = NULL;
   } else {
      *found = '\0';
      *text = found + 1;
   }
   return head;
}

// Returns what follows the last byte and leaves the front in *text: "a/b/c" gives "c" and keeps
// "a/b". Without the byte the whole string is returned and *text becomes NULL. Unlike in
// StrUtil_CutAtFirst, *text must not be NULL, since strrchr receives it directly.
char *
StrUtil_CutAtLast(char **text, char byte)
{
   char *found = strrchr(*text, byte);

   if (found == NULL) {
      char *whole = *text;
      *text = NULL;
      return whole;
   }
   *found = '\0';
   return found + 1;
}

Bool
StrUtil_ListContains(const char *list, char delimiter, const char *item)
{
   return ListContains(list, delimiter, item, FALSE);
}

Bool
StrUtil_ListContainsCaseless(const char *list, char delimiter, const char *item)
{
   return ListContains(list, delimiter, item, TRUE);
}

// Only a NULL list counts as having no elements; appending b to an empty string gives ",b".
char *
StrUtil_ListAppend(const char *list, char delimiter, const char *item)
{
   if (list == NULL) {
      return Str_SafeAsprintf(NULL, "%s", item);
   }
   return Str_SafeAsprintf(NULL, "%s%c%s", list, delimiter, item);
}

void
StrUtil_ListRemove(char *list, char delimiter, const char *item)
{
   ListRemove(list, delimiter, item, FALSE);
}

void
StrUtil_ListRemoveCaseless(char *list, char delimiter, const char *item)
{
   ListRemove(list, delimiter, item, TRUE);
}

// *text must be NULL or a heap string, and other pointers into it are invalid afterwards because
// it may move. For the same reason suffix must not point into *text.
void
StrUtil_AppendInPlace(char **text, const char *suffix)
{
   size_t length = *text == NULL ? 0 : strlen(*text);
   size_t suffixLength = strlen(suffix);

   if (length + suffixLength >= (size_t)INT64_MAX) {
      Fatal_Verify(kSourceFile, kAppendLengthLine);
   }
   char *grown = static_cast<char *>(Util_SafeRealloc(*text, length + suffixLength + 1));
   memcpy(grown + length, suffix, suffixLength + 1);
   *text = grown;
}

// The text is formatted completely before *text is reallocated, so the arguments may refer to
// *text itself.
void
StrUtil_AppendFormatV(char **text, const char *format, va_list arguments)
{
   char *formatted = Str_SafeVasprintf(NULL, format, arguments);

   StrUtil_AppendInPlace(text, formatted);
   free(formatted);
}

void
StrUtil_AppendFormat(char **text, const char *format, ...)
{
   va_list arguments;

   va_start(arguments, format);
   StrUtil_AppendFormatV(text, format, arguments);
   va_end(arguments);
}

// Appends at buffer->size and advances it by the text without its terminator, so the next append
// overwrites that terminator. When growing fails, size is unchanged and the old content still
// counts.
Bool
StrUtil_DynBufAppendV(DynBuf *buffer, const char *format, va_list arguments)
{
   if (buffer->allocated < 128 && !DynBuf_Enlarge(buffer, 128)) {
      return FALSE;
   }
   for (;;) {
      size_t room = buffer->allocated - buffer->size;
      if (room > 0) {
         // A formatting call uses up its va_list, and each further attempt after growing needs the
         // arguments from the start.
         va_list copy;
         va_copy(copy, arguments);
         int length = Str_Vsnprintf(buffer->data + buffer->size, room, format, copy);
         va_end(copy);
         if (length >= 0) {
            buffer->size += (size_t)length;
            return TRUE;
         }
      }
      if (!DynBuf_Enlarge(buffer, buffer->size + 128)) {
         return FALSE;
      }
   }
}

Bool
StrUtil_DynBufAppendF(DynBuf *buffer, const char *format, ...)
{
   va_list arguments;

   va_start(arguments, format);
   Bool ok = StrUtil_DynBufAppendV(buffer, format, arguments);
   va_end(arguments);
   return ok;
}

void
StrUtil_DynBufAppendFOrDie(DynBuf *buffer, const char *format, ...)
{
   va_list arguments;

   va_start(arguments, format);
   Bool ok = StrUtil_DynBufAppendV(buffer, format, arguments);
   va_end(arguments);
   if (!ok) {
      Fatal_Verify(kSourceFile, kDynBufAppendLine);
   }
}
