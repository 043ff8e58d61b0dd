/*
 * Fuzz target of the escapes: the hex escapes round trip for every escape
 * byte (NUL included) and table of flagged bytes; the quoting and unescaping
 * functions are held against readings of their own rules written here (how
 * a POSIX shell reads a single-quoted text, what a backslash before a
 * special character means).
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/fuzz/fuzzInput.h"
#include "lib/public/escape.h"

namespace {

// Aborts on a false condition, which libFuzzer reports as a crash. Only the input's size is
// printed, since its bytes can be anything.
void
Require(bool condition, const char *what, const std::string &input)
{
   if (!condition) {
      fprintf(stderr, "escape check failed: %s (input of %zu bytes)\n", what, input.size());
      abort();
   }
}

/* The text call(&length) returns, of that length, as a std::string; the text is freed. */
template <typename Call>
std::string
Take(Call call)
{
   size_t length = 0;
   char *text = call(&length);

   Require(text != NULL, "an escape returns a text", "");
   Require(text[length] == '\0', "an escaped text ends in a NUL", "");
   // The length is passed explicitly so that NUL bytes inside the text survive; building from the
   // pointer alone would stop at the first one.
   std::string taken(text, length);
   free(text);
   return taken;
}

void
CheckHex(FuzzInput &in, const std::string &input)
{
   int flags[256] = {0};
   char escape = static_cast<char>(in.Byte());
   // At most 15 draws, and a repeated byte just sets the same flag again.
   for (size_t n = in.Below(16); n > 0; n--) {
      flags[in.Byte()] = 1;
   }
   flags[static_cast<unsigned char>(escape)] = 1; /* what makes decoding unambiguous */

   std::string encoded =
      Take([&](size_t *n) { return Escape_Encode(escape, flags, input.data(), input.size(), n); });
   size_t flagged = 0;
   for (unsigned char c : input) {
      flagged += flags[c] != 0;
   }
   // A flagged byte becomes the escape byte and two hex digits, a growth of two. With '%' flagged,
   // the 3 bytes "a%b" become the 5 bytes "a%25b".
   Require(encoded.size() == input.size() + 2 * flagged, "each flagged byte takes three", input);
   std::string decoded =
      Take([&](size_t *n) { return Escape_Decode(escape, encoded.data(), encoded.size(), n); });
   Require(decoded == input, "decoding gives the input back", input);

   // The buffer has between 1 and input.size() + 4 bytes, so both outcomes occur. For a 3-byte
   // input, sizes 1 to 3 must be refused and 4 to 7 accepted, because the closing NUL needs a byte
   // too.
   std::vector<char> out(in.Below(input.size() + 4) + 1);
   Bool fits =
      Escape_DecodeToBuffer(escape, encoded.data(), encoded.size(), out.data(), out.size());
   Require(fits == (input.size() < out.size()),
           "the decoded text fits exactly when it is short enough", input);
   if (fits) {
      Require(memcmp(out.data(), input.data(), input.size()) == 0 && out[input.size()] == '\0',
              "the buffer holds the decoded text", input);
   }

   std::string text = in.Text();
   // The text replaces the flagged byte and two digits follow, a growth of text.size() + 1: with a
   // 2-byte text, one byte becomes four. It is passed as a C string, so the count holds only if it
   // contains no NUL.
   if (!text.empty()) {
      std::string withText = Take([&](size_t *n) {
         return Escape_EncodeWithString(text.c_str(), flags, input.data(), input.size(), n);
      });
      Require(withText.size() == input.size() + (text.size() + 1) * flagged,
              "each flagged byte takes the escape text and two digits", input);
   }

   /* Any text decodes; what is not an escape stays as it is. */
   std::string raw =
      Take([&](size_t *n) { return Escape_Decode(escape, input.data(), input.size(), n); });
   // The input was not produced by the encoder here, so the decoded bytes are not predicted, only
   // bounded in length.
   Require(raw.size() <= input.size(), "decoding never lengthens", input);
}

/* How a POSIX shell reads a word of single-quoted runs and double-quoted single quotes. */
bool
ShellReads(const std::string &word, std::string *text)
{
   text->clear();
   for (size_t i = 0; i < word.size();) {
      if (word[i] == '\'') {
         size_t close = word.find('\'', i + 1);
         if (close == std::string::npos) {
            return false;
         }
         text->append(word, i + 1, close - i - 1);
         i = close + 1;
      } else if (word.compare(i, 3, "\"'\"") == 0) {
         text->push_back('\'');
         i += 3;
      } else {
         return false;
      }
   }
   return true;
}

void
CheckQuoting(const std::string &input)
{
   std::string quoted =
      Take([&](size_t *n) { return Escape_ShellQuote(input.data(), input.size(), n); });
   std::string read;
   Require(ShellReads(quoted, &read) && read == input, "a shell reads the quoted text back", input);

   std::string regex =
      Take([&](size_t *n) { return Escape_RegexChars(input.data(), input.size(), n); });
   std::string plain;
   for (size_t i = 0; i < regex.size(); i++) {
      if (regex[i] == '\\') {
         // strchr also matches the terminating NUL of its list, so a NUL after the backslash has
         // to be ruled out separately.
         Require(i + 1 < regex.size() && strchr("$*.[\\]^", regex[i + 1]) != NULL &&
                    regex[i + 1] != '\0',
                 "a backslash stands before a special character", input);
         // Steps onto the escaped character, which the push_back below then adds without its
         // backslash.
         i++;
      } else {
         // A NUL in the input may stand unescaped; it is tested first because strchr would find it
         // at the end of the list.
         Require(regex[i] == '\0' || strchr("$*.[]^", regex[i]) == NULL,
                 "every special character is escaped", input);
      }
      plain.push_back(regex[i]);
   }
   Require(plain == input, "removing the backslashes gives the input back", input);

   std::string stripped =
      Take([&](size_t *n) { return Escape_StripCRBeforeLF(input.data(), input.size(), n); });
   std::string expected;
   for (size_t i = 0; i < input.size(); i++) {
      // Only the carriage return directly before a line feed is dropped: "\r\r\n" becomes "\r\n",
      // and one at the very end stays.
      if (!(input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n')) {
         expected.push_back(input[i]);
      }
   }
   Require(stripped == expected, "only carriage returns before line feeds go", input);
}

void
CheckUnescaping(FuzzInput &in, const std::string &input)
{
   // The functions below take C strings, so the model must stop at the first NUL as they do.
   const std::string string = input.substr(0, input.find('\0'));
   char escape = static_cast<char>(in.Byte());
   char wanted = static_cast<char>(in.Byte());

   std::string unescaped;
   const char *found = NULL;
   for (size_t i = 0; i < string.size(); i++) {
      // A NUL escape means that nothing is escaped. Otherwise the escape is dropped and the next
      // character kept whatever it is, so with a backslash "a\,b\" gives "a,b": the trailing
      // escape has nothing to protect and vanishes.
      if (escape != '\0' && string[i] == escape) {
         if (++i < string.size()) {
            unescaped.push_back(string[i]);
         }
      } else {
         if (found == NULL && string[i] == wanted) {
            // Points into the buffer of string itself, so that it can be compared with the pointer
            // Escape_FindUnescaped returns for the same buffer. Escaped characters never get here,
            // hence never count as found.
            found = string.c_str() + i;
         }
         unescaped.push_back(string[i]);
      }
   }
   char *result = Escape_Unescape(escape, string.c_str());
   Require(result != NULL && unescaped == result, "unescaping removes escapes only", input);
   free(result);
   const char *at = Escape_FindUnescaped(escape, string.c_str(), wanted);
   Require(at == found, "the first unescaped character is found", input);

   /* The comma escape undoes with the backslash unescape. */
   char *comma = Escape_Comma(string.c_str());
   Require(comma != NULL, "a comma escape returns a text", input);
   char *back = Escape_Unescape('\\', comma);
   Require(back != NULL && string == back, "comma escaping undoes", input);
   for (const char *p = comma; *p != '\0'; p++) {
      if (*p == '\\') {
         Require(p[1] == ',' || p[1] == '\\', "a backslash stands before ',' or '\\'", input);
         // Skips the escaped character, so that its comma is not taken for a bare one and an
         // escaped backslash does not start another pair.
         p++;
      } else {
         Require(*p != ',', "every comma is escaped", input);
      }
   }
   free(back);
   free(comma);

   std::string c = string;
   std::string cExpected;
   for (size_t i = 0; i < c.size();) {
      // Includes the bounds check, so an escape cut short by the end of the text falls through to
      // the last branch and stays literal.
      auto octal = [&](size_t k) { return k < c.size() && c[k] >= '0' && c[k] <= '7'; };
      if (c[i] == '\\' && i + 1 < c.size() && c[i + 1] == '\\') {
         cExpected.push_back('\\');
         i += 2;
      } else if (c[i] == '\\' && i + 1 < c.size() && c[i + 1] == 'n') {
         cExpected.push_back('\n');
         i += 2;
      } else if (c[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
         // "\101" gives 1 * 64 + 0 * 8 + 1 = 65, an 'A'. Three digits reach 511, and the cast
         // keeps the low eight bits, so "\400" becomes a NUL.
         cExpected.push_back(
            static_cast<char>((c[i + 1] - '0') * 64 + (c[i + 2] - '0') * 8 + (c[i + 3] - '0')));
         i += 4;
      } else {
         cExpected.push_back(c[i++]);
      }
   }
   std::vector<char> inPlace(c.begin(), c.end());
   inPlace.push_back('\0');
   Escape_UnescapeCInPlace(inPlace.data());
   // An octal escape can yield a NUL, which would end the C string early; such results are not
   // compared.
   Require(cExpected.find('\0') != std::string::npos || std::string(inPlace.data()) == cExpected,
           "C unescaping reads \\\\, \\n and three octal digits", input);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzSplit input = FuzzSplitInput(data, size, 40);

   // The checks draw from the same choices one after another, so changing their order or their
   // draws changes what a saved input exercises.
   CheckHex(input.choices, input.bytes);
   CheckQuoting(input.bytes);
   CheckUnescaping(input.choices, input.bytes);
   return 0;
}
