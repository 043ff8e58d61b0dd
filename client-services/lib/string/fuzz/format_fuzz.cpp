/*
 * Fuzz target of the format engine and the bounded string functions over it.
 *
 * The input does not hold a format string: it drives a generator that writes
 * one, with the values of a fixed argument list of every type the engine
 * reads (formatGenerator.h), so that the engine is never handed an argument
 * of a type its format does not name.
 *
 * Checks, beyond the absence of a crash:
 *  - allocating and fixed mode give the same result, and the fixed buffer
 *    holds the allocated text's prefix;
 *  - Str_Vsnprintf, Str_Vasprintf and Str_Sprintf agree with the engine: the
 *    bounded output is a prefix of the allocated one, cut so that valid
 *    UTF-8 stays valid;
 *  - the C-locale entry point is the core with the C conventions;
 *  - formats of the conversions the engine shares with the C library's printf
 *    print exactly what vsnprintf prints.
 */
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "lib/fuzz/fuzzInput.h"
#include "lib/fuzz/fuzzUtf8.h"
#include "lib/public/bsd_output.h"
#include "lib/public/str.h"
#include "lib/string/fuzz/formatGenerator.h"

namespace {

/* The conventions of one call of the core. */
struct Conventions {
   const char *grouping;
   char separator;
   const char *decimalPoint;
};

enum Entry { ENTRY_PROCESS_LOCALE, ENTRY_C_LOCALE, ENTRY_CORE, ENTRY_STR, ENTRY_LIBC };

/* One entry point that takes a va_list, called with the arguments after the format. */
int
Engine(Entry entry, char **buffer, size_t size, const Conventions *conventions, const char *format,
       ...)
{
   va_list arguments;
   int result = -1;

   va_start(arguments, format);
   switch (entry) {
      case ENTRY_PROCESS_LOCALE:
         result = BsdVsnprintf(buffer, size, format, arguments);
         break;
      case ENTRY_C_LOCALE:
         result = BsdVsnprintfCLocale(buffer, size, format, arguments);
         break;
      case ENTRY_CORE:
         result = BsdVsnprintfCore(buffer, conventions->grouping, conventions->separator,
                                   conventions->decimalPoint, size, format, arguments);
         break;
      case ENTRY_STR:
         result = Str_Vsnprintf(*buffer, size, format, arguments);
         break;
      case ENTRY_LIBC:
         result = vsnprintf(*buffer, size, format, arguments);
         break;
   }
   va_end(arguments);
   return result;
}

int
Run(Entry entry, char **buffer, size_t size, const Conventions *conventions, const Format &format,
    Arguments &args)
{
   return WithSlots(format, args, [&](const char *text, auto... values) {
      return Engine(entry, buffer, size, conventions, text, values...);
   });
}

void
Require(bool condition, const char *what, const Format &format)
{
   if (!condition) {
      fprintf(stderr, "format check failed: %s\nformat: \"%s\"\n", what, format.text.c_str());
      abort();
   }
}

/* The allocating call's result and text, or -1 and "". */
struct Allocated {
   int result;
   std::string text;
};

Allocated
RunAllocating(Entry entry, const Conventions *conventions, const Format &format, Arguments &args)
{
   char *buffer = NULL;
   int result = Run(entry, &buffer, 0, conventions, format, args);
   Allocated allocated{result, ""};

   if (result >= 0) {
      Require(buffer != NULL && buffer[result] == '\0', "an allocated text ends in a NUL", format);
      allocated.text.assign(buffer, static_cast<size_t>(result));
   } else {
      Require(buffer == NULL, "a failed allocating call stores nothing", format);
   }
   free(buffer);
   return allocated;
}

void
CheckFixed(const Allocated &whole, size_t size, const Conventions *conventions,
           const Format &format, Arguments &args)
{
   std::vector<char> buffer(size + 1, '\x7F');
   char *target = buffer.data();
   int result = Run(ENTRY_CORE, &target, size, conventions, format, args);

   Require(result == whole.result, "fixed and allocating mode give the same result", format);
   Require(buffer[size] == '\x7F', "fixed mode stays inside its buffer", format);
   if (size == 0) {
      Require(buffer[0] == '\x7F', "a buffer of 0 bytes is left alone", format);
      return;
   }
   if (result >= 0) {
      size_t kept = std::min(size - 1, static_cast<size_t>(result));
      Require(memcmp(buffer.data(), whole.text.data(), kept) == 0 && buffer[kept] == '\0',
              "the fixed buffer holds the text's prefix and a NUL", format);
   }
}

void
CheckBounded(const Allocated &whole, size_t size, const Format &format, Arguments &args)
{
   std::vector<char> buffer(size + 1, '\x7F');
   char *target = buffer.data();
   int result = Run(ENTRY_STR, &target, size, NULL, format, args);

   Require(buffer[size] == '\x7F', "Str_Vsnprintf stays inside its buffer", format);
   if (whole.result >= 0 && static_cast<size_t>(whole.result) < size) {
      Require(result == whole.result &&
                 memcmp(buffer.data(), whole.text.data(), whole.text.size() + 1) == 0,
              "a text that fits is stored whole", format);
      int fits = WithSlots(format, args, [&](const char *text, auto... values) {
         return Str_Sprintf(buffer.data(), size, text, values...);
      });
      Require(fits == whole.result, "Str_Sprintf formats a text that fits", format);
      return;
   }
   Require(result == -1, "a text that does not fit gives -1", format);
   if (size == 0) {
      Require(buffer[0] == '\x7F', "Str_Vsnprintf leaves a buffer of 0 bytes alone", format);
      return;
   }
   size_t kept = strnlen(buffer.data(), size);
   Require(kept < size, "a cut text is terminated", format);
   if (whole.result < 0) {
      return;
   }
   Require(kept + 3 >= std::min(size - 1, whole.text.size()) ||
              memchr(buffer.data(), '\0', size - 1) != NULL,
           "a cut drops at most the bytes of one character", format);
   Require(whole.text.compare(0, kept, buffer.data(), kept) == 0,
           "the bounded output is a prefix of the allocated one", format);
   std::string prefix = whole.text.substr(0, std::min(size - 1, whole.text.size()));
   if (prefix.find('\0') == std::string::npos && FuzzIsUtf8(whole.text)) {
      Require(FuzzIsUtf8(std::string(buffer.data(), kept)), "a cut never splits a character",
              format);
   }
}

void
CheckAgainstLibc(const Allocated &whole, const Format &format, Arguments &args)
{
   char probe[1];
   char *target = probe;
   int expected = Run(ENTRY_LIBC, &target, sizeof probe, NULL, format, args);

   if (expected < 0 || expected > 1 << 20) {
      return; /* the C library has limits of its own (wide characters, sizes) */
   }
   std::vector<char> text(static_cast<size_t>(expected) + 1);
   target = text.data();
   Run(ENTRY_LIBC, &target, text.size(), NULL, format, args);
   if (whole.result != expected ||
       whole.text != std::string(text.data(), static_cast<size_t>(expected))) {
      fprintf(stderr, "engine: %d \"%s\"\nprintf: %d \"%s\"\n", whole.result, whole.text.c_str(),
              expected, text.data());
      Require(false, "the engine prints what printf prints", format);
   }
}

/* An allocating call of the engine with arguments given here, for the precision probes. */
template <typename Text>
std::string
Printed(const Format &what, const char *format, int precision, const Text *argument)
{
   char *out = NULL;
   int result = Engine(ENTRY_PROCESS_LOCALE, &out, 0, NULL, format, precision, argument);

   Require(result >= 0 && out != NULL, "a string conversion succeeds", what);
   std::string printed(out, static_cast<size_t>(result));
   free(out);
   return printed;
}

/*
 * "%.Ns" keeps a prefix of the string's first N bytes and drops at most the
 * one character the precision cut: every byte before the last byte that is
 * not a continuation byte stays, and that byte too when it is ASCII, a whole
 * character of its own.
 */
void
CheckStringPrecision(const std::string &text, int precision)
{
   Format what;
   what.text = "%.*s of \"" + text + "\" at " + std::to_string(precision);
   std::string printed = Printed(what, "%.*s", precision, text.c_str());
   std::string cut = text.substr(0, strnlen(text.c_str(), static_cast<size_t>(precision)));
   size_t last = cut.size();

   while (last > 0 && (static_cast<unsigned char>(cut[last - 1]) & 0xC0) == 0x80) {
      last--;
   }
   last = last > 0 ? last - 1 : 0;
   Require(printed.size() <= cut.size() && cut.compare(0, printed.size(), printed) == 0,
           "a precision keeps a prefix of the string", what);
   Require(printed.size() >= last, "a precision drops no byte before the last character", what);
   if (!cut.empty() && static_cast<unsigned char>(cut[last]) < 0x80) {
      Require(printed.size() > last, "an ASCII byte is a whole character", what);
   }
   if (FuzzIsUtf8(cut)) {
      Require(printed == cut, "a precision at a character boundary keeps everything", what);
   }
   if (FuzzIsUtf8(text)) {
      Require(FuzzIsUtf8(printed), "a precision never splits a character", what);
   }
}

/* "%.Nls" is the longest run of whole characters of "%ls" within N bytes. */
void
CheckWidePrecision(const std::vector<wchar_t> &wide, int precision)
{
   Format what;
   what.text = "%.*ls at " + std::to_string(precision);
   std::string whole = Printed(what, "%.*ls", -1, wide.data());
   std::string printed = Printed(what, "%.*ls", precision, wide.data());

   Require(printed.size() <= static_cast<size_t>(precision) &&
              whole.compare(0, printed.size(), printed) == 0,
           "a wide precision keeps a prefix", what);
   Require(printed.size() == whole.size() || printed.size() + 4 > static_cast<size_t>(precision),
           "a wide precision drops only the character that does not fit", what);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const bool kLocale = setlocale(LC_CTYPE, "C.UTF-8") != NULL;
   (void)kLocale;
   FuzzInput in(data, size);
   Arguments args{};

   FillArguments(in, &args);
   CheckStringPrecision(args.strings[7], static_cast<int>(in.Below(40)));
   CheckStringPrecision(args.strings[19], static_cast<int>(in.Below(40)));
   CheckWidePrecision(args.wide, static_cast<int>(in.Below(60)));
   int mode = static_cast<int>(in.Below(kModes));
   size_t bufferSize = static_cast<size_t>(in.Below(80));
   static const char *const kGroupings[] = {NULL, "\3", "\1\2", "\2\177", "\5\1", "\177"};
   Conventions conventions = {kGroupings[in.Below(6)], in.Flag() ? ',' : '.',
                              in.Flag() ? "." : ",x"};
   Format format = GenerateFormat(in, args, mode);

   /* The engine in the process's conventions, the reference for the wrappers. */
   Allocated whole = RunAllocating(ENTRY_PROCESS_LOCALE, NULL, format, args);
   size_t length = 0;
   char *text = WithSlots(format, args, [&](const char *f, auto... values) {
      return Str_Asprintf(&length, f, values...);
   });
   Require(text == NULL
              ? whole.result < 0
              : whole.result == static_cast<int>(length) && whole.text == std::string(text, length),
           "Str_Asprintf is the allocating engine", format);
   free(text);
   CheckBounded(whole, bufferSize, format, args);
   if (format.comparable) {
      CheckAgainstLibc(whole, format, args);
   }

   /* The C-locale entry point is the core with the C conventions. */
   const Conventions c = {NULL, ',', "."};
   Allocated cLocale = RunAllocating(ENTRY_C_LOCALE, NULL, format, args);
   Allocated core = RunAllocating(ENTRY_CORE, &c, format, args);
   Require(cLocale.result == core.result && cLocale.text == core.text,
           "the C locale's conventions are the core's", format);

   /* The core with conventions of the input's choosing, in both modes. */
   Allocated chosen = RunAllocating(ENTRY_CORE, &conventions, format, args);
   CheckFixed(chosen, bufferSize, &conventions, format, args);
   return 0;
}
