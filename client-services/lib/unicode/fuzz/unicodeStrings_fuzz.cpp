/*
 * The Unicode fuzz target's checks of the code-point string operations, the
 * unescaping and the encoding names (see unicode_fuzz.cpp). Each operation
 * is held against the same operation done here on vectors of code points,
 * with the ranges clamped as the operations promise: a start past the end
 * is the end, a negative length or one past the end runs to the end.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/fuzz/fuzzUtf8.h"
#include "lib/public/unicode.h"
#include "lib/unicode/fuzz/unicodeFuzz.h"

namespace {

// One element for each code point, so an index is a code point position and comparing two vectors
// compares code points in order.
typedef std::vector<uint32_t> Points;

Points
Decoded(const std::string &text)
{
   Points points;
   Require(FuzzUtf8Decode(text, &points), "operations take valid text", text);
   return points;
}

/* A start or length: small, at the ends of the text, or at the ends of ptrdiff_t. */
ptrdiff_t
Position(FuzzInput &in, size_t count)
{
   // Of the 16 equally numbered choices, 0 to 9 take a value from this table, 10 takes a raw word
   // of the input, and 11 to 15 take a position from 0 to count + 1, which is one past the end.
   const ptrdiff_t choices[] = {0,
                                1,
                                2,
                                -1,
                                -2,
                                static_cast<ptrdiff_t>(count),
                                static_cast<ptrdiff_t>(count) + 1,
                                PTRDIFF_MAX,
                                PTRDIFF_MAX - 1,
                                PTRDIFF_MIN};
   constexpr uint64_t kChoices = sizeof choices / sizeof choices[0];
   uint64_t choice = in.Below(16);

   if (choice < kChoices) {
      return choices[choice];
   }
   return choice == kChoices ? static_cast<ptrdiff_t>(in.Word())
                             : static_cast<ptrdiff_t>(in.Below(count + 2));
}

/* The range the operations promise, as [start, start + length). */
void
Clamp(size_t count, ptrdiff_t start, ptrdiff_t length, size_t *from, size_t *size)
{
   *from = start < 0 || static_cast<size_t>(start) > count ? count : static_cast<size_t>(start);
   *size = length < 0 || static_cast<size_t>(length) > count - *from ? count - *from
                                                                     : static_cast<size_t>(length);
}

// Clamp keeps from within the vector and size within what follows it, so the iterators stay valid
// for any arguments. With five points, start 3 and length PTRDIFF_MAX give the last two; start -1
// counts as the end and gives an empty range.
Points
Range(const Points &points, ptrdiff_t start, ptrdiff_t length)
{
   size_t from;
   size_t size;
   Clamp(points.size(), start, length, &from, &size);
   return Points(points.begin() + static_cast<ptrdiff_t>(from),
                 points.begin() + static_cast<ptrdiff_t>(from + size));
}

// The result is an index into the whole of hay, not relative to start, or -1. An empty needle is
// found at the clamped start, for the last occurrence as well as for the first.
ptrdiff_t
Find(const Points &hay, ptrdiff_t start, ptrdiff_t length, const Points &needle, bool last)
{
   size_t from;
   size_t size;
   Clamp(hay.size(), start, length, &from, &size);
   if (needle.empty()) {
      return static_cast<ptrdiff_t>(from);
   }
   ptrdiff_t found = -1;
   // A match must lie wholly inside the range, and a needle longer than the range skips the loop.
   // In "abab" with start 1 and length 2, "ab" is not found: at 1 the text differs, and at 2 the
   // match would end at 4, past the range's end at 3.
   for (size_t i = from; i + needle.size() <= from + size; i++) {
      if (std::equal(needle.begin(), needle.end(), hay.begin() + static_cast<ptrdiff_t>(i))) {
         found = static_cast<ptrdiff_t>(i);
         if (!last) {
            break;
         }
      }
   }
   return found;
}

} // namespace

void
CheckStringOperations(FuzzInput &in, const std::string &first, const std::string &second)
{
   const Points a = Decoded(first);
   const Points b = Decoded(second);
   const std::string both = first + "|" + second;
   // Separate statements fix the order in which the input is read; as arguments of one call their
   // order would be unspecified, and the same input could give different ranges.
   ptrdiff_t start = Position(in, a.size());
   ptrdiff_t length = Position(in, a.size());
   ptrdiff_t searchStart = Position(in, b.size());
   ptrdiff_t searchLength = Position(in, b.size());

   Require(Unicode_LengthInCodePoints(first.c_str()) == static_cast<ptrdiff_t>(a.size()),
           "the length counts code points", both);
   Require(Take(Unicode_Substr(first.c_str(), start, length)) ==
              FuzzUtf8Encode(Range(a, start, length)),
           "a substring is the range of code points", both);

   // The range of the second text serves as the needle, as the right side of the comparisons and
   // as the replacement.
   const Points needle = Range(b, searchStart, searchLength);
   Require(Unicode_FindSubstrInRange(first.c_str(), start, length, second.c_str(), searchStart,
                                     searchLength) == Find(a, start, length, needle, false),
           "the first occurrence is found", both);
   Require(Unicode_FindLastSubstrInRange(first.c_str(), start, length, second.c_str(), searchStart,
                                         searchLength) == Find(a, start, length, needle, true),
           "the last occurrence is found", both);

   /* Code points compare by value, also where UTF-16 needs surrogates for them. */
   const Points left = Range(a, start, length);
   // A range that is a prefix of the other is the smaller one. Comparing UTF-16 units would put
   // U+10000, which starts with the unit D800, before U+FFFF; by value it comes after.
   int expected = left < needle ? -1 : left == needle ? 0 : 1;
   Require(Unicode_CompareRange(first.c_str(), start, length, second.c_str(), searchStart,
                                searchLength, FALSE) == expected,
           "ranges compare by code point", both);
   // There is no reference for case folding here, so two properties are checked instead: swapping
   // the texts together with their ranges negates the result, and ranges that are equal exactly
   // stay equal.
   int folded = Unicode_CompareRange(first.c_str(), start, length, second.c_str(), searchStart,
                                     searchLength, TRUE);
   Require(folded == -Unicode_CompareRange(second.c_str(), searchStart, searchLength, first.c_str(),
                                           start, length, TRUE),
           "a comparison ignoring case is antisymmetric", both);
   Require(expected != 0 || folded == 0, "equal ranges are equal ignoring case", both);

   size_t from;
   size_t size;
   // Replacing start 1, length 3 of "hello" with "XY" gives "hXYo". A start past the end makes the
   // replacement an append.
   Clamp(a.size(), start, length, &from, &size);
   Points replaced(a.begin(), a.begin() + static_cast<ptrdiff_t>(from));
   replaced.insert(replaced.end(), needle.begin(), needle.end());
   replaced.insert(replaced.end(), a.begin() + static_cast<ptrdiff_t>(from + size), a.end());
   Require(Take(Unicode_ReplaceRange(first.c_str(), start, length, second.c_str(), searchStart,
                                     searchLength)) == FuzzUtf8Encode(replaced),
           "a replacement puts the source range in the destination's", both);

   // The NULL ends the argument list; the "/" is just another piece, as the pieces are joined
   // without a separator.
   Require(Take(Unicode_Join(first.c_str(), "/", second.c_str(), NULL)) == first + "/" + second,
           "joining concatenates", both);
   Require(Take(Unicode_Format("%s|%s", first.c_str(), second.c_str())) == both,
           "formatting formats", both);
}

/*
 * What the unescaping's rules make of text: false when the text breaks one
 * of them (which is fatal in the library), else the UTF-8 of the values,
 * gathered as UTF-16, up to the first zero value.
 */
static bool
Unescaped(const std::string &text, std::string *utf8)
{
   std::vector<uint16_t> units;

   for (size_t i = 0; i < text.size(); i++) {
      uint32_t value = static_cast<unsigned char>(text[i]);
      if (value > 0x7F) {
         return false;
      }
      // A backslash at the very end has nothing to escape and stays a backslash. Before a
      // character other than u or U it is dropped and that character stands for itself, so \n
      // gives the letter n.
      if (text[i] == '\\' && i + 1 < text.size()) {
         char kind = text[++i];
         size_t digits = kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
         value = static_cast<unsigned char>(kind);
         if (value > 0x7F) {
            return false;
         }
         if (digits > 0) {
            if (text.size() - i - 1 < digits) {
               return false;
            }
            value = 0;
            // Eight hex digits fill the 32 bits of value exactly, so it cannot overflow.
            for (size_t d = 1; d <= digits; d++) {
               char c = text[i + d];
               int digit = c >= '0' && c <= '9'   ? c - '0'
                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
               if (digit < 0) {
                  return false;
               }
               value = value * 16 + static_cast<uint32_t>(digit);
            }
            // This leaves i on the last digit, and the loop's own step moves past it.
            i += digits;
         }
      }
      // Just the eight-digit form can get here, since four digits reach no further than FFFF.
      if (value >= 0x110000) {
         return false;
      }
      // A surrogate is no code point that could be encoded, so it goes in as one raw unit and
      // waits for its partner; a value above FFFF becomes a pair.
      Points one = {value};
      std::vector<uint16_t> encoded = value >= 0xD800 && value <= 0xDFFF
                                         ? std::vector<uint16_t>{static_cast<uint16_t>(value)}
                                         : FuzzUtf16Encode(one);
      units.insert(units.end(), encoded.begin(), encoded.end());
   }
   Points points;
   // Pairing is judged over all units before the cut at the first zero, so a lone surrogate
   // refuses the text even when it stands after a zero.
   if (!FuzzUtf16Decode(units, &points)) {
      return false; /* a surrogate left unpaired */
   }
   *utf8 = FuzzUtf8Encode(points);
   *utf8 = utf8->substr(0, utf8->find('\0'));
   return true;
}

void
CheckUnescaping(const std::string &bytes)
{
   /* 7-bit text without NUL, as the unescaping takes. */
   std::string text;
   // The top bit is cleared and a byte that becomes zero is dropped, so 0x80 vanishes and 0xDC
   // turns into a backslash.
   for (char c : bytes) {
      if ((c & 0x7F) != 0) {
         text.push_back(static_cast<char>(c & 0x7F));
      }
   }
   Require(Take(UnicodeAllocUnescaped(text.c_str(), FALSE)) == text,
           "without unescaping the text is copied", text);
   std::string expected;
   // The model decides first, because the library would end the run on text that breaks a rule.
   if (Unescaped(text, &expected)) {
      std::string unescaped = Take(UnicodeAllocUnescaped(text.c_str(), TRUE));
      Require(unescaped == expected, "unescaped text is the characters named", text);
      Require(Unicode_IsStringValidUTF8(unescaped.c_str()), "unescaped text is UTF-8", text);
   }
}

void
CheckNames(FuzzInput &in, const std::string &bytes)
{
   // The name is cut at its first NUL, so a failure reports the same name the library was given.
   const std::string name = bytes.substr(0, bytes.find('\0'));
   UnicodeEncoding found = Unicode_EncodingNameToEnum(name.c_str());

   Require(found == UNICODE_ENCODING_UNKNOWN || (found >= 0 && found < UNICODE_ENCODING_MAX),
           "a name gives a value of the table or unknown", name);
   if (found != UNICODE_ENCODING_UNKNOWN) {
      Require(Unicode_IsEncodingValid(found), "a value found is valid", name);
      // The second lookup of the same name must agree with the first.
      Require(Unicode_EncodingNameToEnum(name.c_str()) == found, "a cached name gives the same",
              name);
   }
   // The subtraction shifts the draw to -1 up to UNICODE_ENCODING_MAX - 1, so the value below the
   // table is tried too.
   UnicodeEncoding value = static_cast<UnicodeEncoding>(in.Below(UNICODE_ENCODING_MAX + 1)) - 1;
   const char *preferred = Unicode_EncodingEnumToName(value);
   Require(preferred != NULL && preferred[0] != '\0', "every value has a name", name);
   // The name need not lead back to the value it came from: unknown or another valid encoding
   // passes.
   UnicodeEncoding again = Unicode_EncodingNameToEnum(preferred);
   Require(again == UNICODE_ENCODING_UNKNOWN || Unicode_IsEncodingValid(again),
           "a preferred name gives a value", name);
   // Freeing now and then, after the last lookup, lets later inputs in the same process start both
   // with and without earlier lookups kept.
   if (in.Below(16) == 0) {
      UnicodeIANACacheFree();
   }
}
