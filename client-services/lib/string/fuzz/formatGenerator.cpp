/*
 * The slot values and the format generator of the format engine's fuzz
 * target (formatGenerator.h). The generator keeps count of the next slot in
 * sequence exactly as the engine does: a conversion with "N$" takes slot N
 * and makes N + 1 the next, a '*' or a conversion without a position takes
 * the next.
 */
#include "lib/string/fuzz/formatGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

double
DoubleFrom(FuzzInput &in)
{
   static const double kSpecial[] = {
      0.0,  -0.0, 0.5,  2.5,         -2.5,     1e-5,      1e-4, 12345.678, 1e300,   5e-324,
      1e22, 9.5,  0.05, 123456789.0, INFINITY, -INFINITY, NAN,  -NAN,      1.0 / 3, 999999.5};
   uint64_t choice = in.Below(4);

   if (choice == 0) {
      return kSpecial[in.Below(sizeof kSpecial / sizeof kSpecial[0])];
   }
   if (choice == 1) {
      return static_cast<double>(static_cast<int32_t>(in.Word())) / 64;
   }
   uint64_t bits = in.Word();
   double value;
   memcpy(&value, &bits, sizeof value);
   return value;
}

/* The length modifiers that name each slot's type (the engine's own forms included). */
const char *
ModifierFor(FuzzInput &in, SlotType type, CountClass countClass, bool *comparable)
{
   static const char *const kInt[] = {"", "h", "hh", "I32"};
   static const char *const kLlong[] = {"ll", "q", "L", "I64"};
   static const char *const kSize[] = {"z", "Z", "I"};
   static const char *const kDouble[] = {"", "l", "h"};
   static const char *const kLongDouble[] = {"L", "q", "ll", "I64"};
   static const char *const kNarrow[] = {"", "h", "hh", "ll", "z", "j"};
   static const char *const kCountWide[] = {"l", "ll", "z", "t", "j", "L", "q", "I64"};
   const char *modifier = "";

   switch (type) {
      case SLOT_SMALL_INT:
      case SLOT_INT:
         modifier = kInt[in.Below(4)];
         break;
      case SLOT_LONG:
         modifier = "l";
         break;
      case SLOT_LLONG:
         modifier = kLlong[in.Below(4)];
         break;
      case SLOT_SIZE:
         modifier = kSize[in.Below(3)];
         break;
      case SLOT_INTMAX:
         modifier = "j";
         break;
      case SLOT_PTRDIFF:
         modifier = "t";
         break;
      case SLOT_DOUBLE:
         modifier = kDouble[in.Below(3)];
         break;
      case SLOT_LONG_DOUBLE:
         modifier = kLongDouble[in.Below(4)];
         break;
      case SLOT_STRING:
         modifier = kNarrow[in.Below(6)];
         break;
      case SLOT_WSTRING:
      case SLOT_WINT:
         modifier = "l";
         break;
      case SLOT_POINTER:
         modifier = "";
         break;
      case SLOT_COUNT:
         switch (countClass) {
            case COUNT_INT:
               modifier = "";
               break;
            case COUNT_CHAR:
               modifier = "hh";
               break;
            case COUNT_SHORT:
               modifier = "h";
               break;
            case COUNT_WIDE:
               modifier = kCountWide[in.Below(8)];
               break;
         }
         break;
   }
   /*
    * The C library reads some of these differently: "I" is a flag there, and
    * "ll", "z" or "j" before 's' ask for a wide string. Only the forms both
    * read alike are compared.
    */
   std::string m = modifier;
   bool integer = type == SLOT_SMALL_INT || type == SLOT_INT || type == SLOT_LONG ||
                  type == SLOT_LLONG || type == SLOT_SIZE || type == SLOT_INTMAX ||
                  type == SLOT_PTRDIFF;
   bool alike = integer ? m == "" || m == "h" || m == "hh" || m == "l" || m == "ll" || m == "z" ||
                             m == "j" || m == "t"
                : type == SLOT_DOUBLE      ? m == "" || m == "l"
                : type == SLOT_LONG_DOUBLE ? m == "L"
                                           : m == "";
   if (!alike) {
      *comparable = false;
   }
   return modifier;
}

/* The conversion characters that read each slot's type. */
char
ConversionFor(FuzzInput &in, SlotType type, const char **modifier, bool *comparable)
{
   static const char kIntegers[] = "diouxX";
   static const char kFloats[] = "eEfFgG";

   switch (type) {
      case SLOT_SMALL_INT:
      case SLOT_INT:
         if (in.Below(6) == 0) {
            return 'c';
         }
         [[fallthrough]];
      case SLOT_LLONG:
      case SLOT_SIZE:
      case SLOT_INTMAX:
      case SLOT_PTRDIFF:
         return kIntegers[in.Below(6)];
      case SLOT_LONG:
         if (in.Below(4) == 0) {
            *modifier = "";
            *comparable = false;
            return "DUO"[in.Below(3)];
         }
         return kIntegers[in.Below(6)];
      case SLOT_DOUBLE:
      case SLOT_LONG_DOUBLE:
         return kFloats[in.Below(6)];
      case SLOT_STRING:
         return 's';
      case SLOT_WSTRING:
         *comparable = false;
         if (in.Flag()) {
            *modifier = in.Flag() ? "h" : "";
            return 'S';
         }
         return 's';
      case SLOT_WINT:
         *comparable = false;
         if (in.Flag()) {
            *modifier = "";
            return 'C';
         }
         return 'c';
      case SLOT_POINTER:
         *comparable = false;
         return 'p';
      case SLOT_COUNT:
         *comparable = false;
         return 'n';
   }
   return 'd';
}

/* A field width or precision number: mostly small, now and then at the limits. */
int
FieldNumber(FuzzInput &in)
{
   return in.Below(8) == 0 ? static_cast<int>(in.Below(kMaxField)) : static_cast<int>(in.Below(24));
}

class Generator {
 public:
   Generator(FuzzInput &in, const Arguments &args, int mode) : in_(in), args_(args), mode_(mode)
   {
   }

   Format
   Run()
   {
      for (size_t elements = in_.Below(12); elements > 0 && !in_.Empty(); elements--) {
         const Format before = format_;
         const int nextBefore = next_;
         switch (in_.Below(6)) {
            case 0:
            case 1:
               Literal();
               break;
            case 2:
               NonConversion();
               break;
            default:
               Conversion();
               break;
         }
         if (mode_ == kPrintfMode && !format_.comparable) {
            /* The C library would print it otherwise: leave it out. */
            format_ = before;
            next_ = nextBefore;
         }
      }
      if (format_.positional) {
         UseEverySlotUpToTheHighest();
      }
      if (mode_ != kPrintfMode && in_.Below(16) == 0) {
         /* A format that ends inside a conversion. */
         format_.text += in_.Flag() ? "%" : "%-0";
         format_.comparable = false;
      }
      return format_;
   }

 private:
   /* Literal text without '%'. */
   void
   Literal()
   {
      std::string text = in_.Bytes(in_.Below(16));
      for (char c : text) {
         if (c != '%' && c != '\0') {
            format_.text.push_back(c);
         }
      }
   }

   /* Characters that are not conversions print themselves with the field rules. */
   void
   NonConversion()
   {
      static const char kOthers[] = "%abkmrvwyAKMNPQRTVWY";
      char conversion = kOthers[in_.Below(sizeof kOthers - 1)];
      std::string spec = "%";

      if (conversion != '%' || in_.Below(4) == 0) {
         spec += Flags();
         spec += Width(false);
         spec += Precision(false);
         format_.comparable = false;
      }
      if (conversion != '%') {
         format_.comparable = false;
      }
      format_.text += spec;
      format_.text.push_back(conversion);
   }

   /* A conversion of one slot, by position or the next in sequence. */
   void
   Conversion()
   {
      bool byPosition = mode_ == 1 || (mode_ == 2 && in_.Flag());
      int slot = byPosition ? 1 + static_cast<int>(in_.Below(kSlotCount)) : next_;
      std::string spec = "%";
      const Format before = format_;
      const int nextBefore = next_;

      if (byPosition) {
         spec += std::to_string(slot) + "$";
         Use(slot);
         format_.positional = true;
         format_.comparable = false;
      }
      std::string flags = Flags();
      std::string width = Width(byPosition);
      std::string precision = Precision(byPosition);
      if (!byPosition) {
         slot = next_;
         if (slot > (mode_ == kPrintfMode ? kPrintfSlots : kSlotCount)) {
            /* No slot is left for it (the stars may have taken the last): leave it out whole. */
            format_ = before;
            next_ = nextBefore;
            return;
         }
         Use(slot);
      }
      next_ = slot + 1;

      SlotType type = kSlots[slot];
      bool comparable = true;
      const char *modifier = ModifierFor(in_, type, args_.countClass, &comparable);
      char conversion = ConversionFor(in_, type, &modifier, &comparable);
      if (!comparable || !Comparable(type, conversion, flags, slot)) {
         format_.comparable = false;
      }
      format_.text += spec + flags + width + precision + modifier;
      format_.text.push_back(conversion);
   }

   /* Whether the C library prints this conversion as the engine does. */
   bool
   Comparable(SlotType type, char conversion, const std::string &flags, int slot)
   {
      bool zero = flags.find('0') != std::string::npos;

      if (conversion == 's') {
         if (zero || args_.nullString[slot]) {
            return false;
         }
         /* A precision may cut inside a character, which only the engine avoids. */
         for (unsigned char c : args_.strings[slot]) {
            if (c >= 0x80) {
               return lastPrecision_ < 0;
            }
         }
         return true;
      }
      if (conversion == 'c') {
         return !zero;
      }
      if (type == SLOT_DOUBLE || type == SLOT_LONG_DOUBLE) {
         double value =
            type == SLOT_DOUBLE ? args_.doubles[slot] : static_cast<double>(args_.longDouble);
         /* Halves at no digits round away from zero here, to even in the C library. */
         bool fixedNoDigits = (conversion == 'f' || conversion == 'F') && lastPrecision_ == 0;
         return !std::isnan(value) && !fixedNoDigits;
      }
      return true;
   }

   std::string
   Flags()
   {
      static const char kFlags[] = " +-#0'";
      std::string flags;

      for (size_t n = in_.Below(4); n > 0; n--) {
         flags.push_back(kFlags[in_.Below(6)]);
      }
      return flags;
   }

   /* A width: none, digits, or '*' from a small integer slot. */
   std::string
   Width(bool byPosition)
   {
      switch (in_.Below(4)) {
         case 0:
            return "";
         case 1:
            return Star(byPosition, true);
         default: {
            int width = FieldNumber(in_);
            return width == 0 ? "" : std::to_string(width);
         }
      }
   }

   /* A precision: none, '.', digits, or '*' from a small integer slot. */
   std::string
   Precision(bool byPosition)
   {
      lastPrecision_ = -1;
      switch (in_.Below(5)) {
         case 0:
         case 1:
            return "";
         case 2:
            lastPrecision_ = 0;
            return ".";
         case 3: {
            std::string star = Star(byPosition, false);
            return star.empty() ? "" : "." + star;
         }
         default:
            lastPrecision_ = FieldNumber(in_);
            return "." + std::to_string(lastPrecision_);
      }
   }

   /*
    * '*' by position (a small integer slot) or the next slot when that is a
    * small integer; "" when neither can be had.
    */
   std::string
   Star(bool byPosition, bool width)
   {
      static const int kSmallSlots[] = {1, 2, 3, 4, 21};
      int slot;
      std::string star;

      if (byPosition || (mode_ == 2 && in_.Flag())) {
         slot = kSmallSlots[in_.Below(5)];
         star = "*" + std::to_string(slot) + "$";
         format_.positional = true;
         format_.comparable = false;
      } else if (next_ <= kSlotCount && kSlots[next_] == SLOT_SMALL_INT) {
         slot = next_++;
         star = "*";
      } else {
         return "";
      }
      Use(slot);
      if (!width) {
         lastPrecision_ = args_.ints[slot] < 0 ? -1 : args_.ints[slot];
      }
      return star;
   }

   void
   Use(int slot)
   {
      format_.used[slot] = true;
      format_.highest = std::max(format_.highest, slot);
   }

   /* Positions the format skipped would be read as int: give each its own conversion. */
   void
   UseEverySlotUpToTheHighest()
   {
      for (int slot = 1; slot <= format_.highest; slot++) {
         if (format_.used[slot]) {
            continue;
         }
         bool comparable = true;
         const char *modifier = ModifierFor(in_, kSlots[slot], args_.countClass, &comparable);
         char conversion = ConversionFor(in_, kSlots[slot], &modifier, &comparable);
         format_.text += "%" + std::to_string(slot) + "$" + modifier;
         format_.text.push_back(conversion);
         format_.used[slot] = true;
      }
   }

   FuzzInput &in_;
   const Arguments &args_;
   int mode_; // 0 in sequence, 1 by position, 2 both, kPrintfMode
   int next_ = 1;
   int lastPrecision_ = -1;
   Format format_;
};

} // namespace

void
FillArguments(FuzzInput &in, Arguments *args)
{
   for (int slot = 1; slot <= kSlotCount; slot++) {
      switch (kSlots[slot]) {
         case SLOT_SMALL_INT:
            args->ints[slot] = static_cast<int>(in.Below(2 * kSmallIntLimit + 1)) - kSmallIntLimit;
            break;
         case SLOT_INT:
            args->ints[slot] = static_cast<int>(static_cast<uint32_t>(in.Word()));
            break;
         case SLOT_DOUBLE:
            args->doubles[slot] = DoubleFrom(in);
            break;
         case SLOT_STRING:
            args->nullString[slot] = in.Below(8) == 0;
            args->strings[slot] = in.Text();
            break;
         default:
            break;
      }
   }
   args->longValue = static_cast<long>(in.Word());
   args->llongValue = static_cast<long long>(in.Word());
   args->sizeValue = static_cast<size_t>(in.Word());
   args->intmaxValue = static_cast<intmax_t>(in.Word());
   args->ptrdiffValue = static_cast<ptrdiff_t>(in.Word());
   args->longDouble = DoubleFrom(in);
   args->nullWide = in.Below(8) == 0;
   for (size_t n = in.Below(12); n > 0; n--) {
      uint64_t kind = in.Below(4);
      uint32_t value = kind == 0   ? static_cast<uint32_t>(in.Word())
                       : kind == 1 ? 0xD800 + static_cast<uint32_t>(in.Below(0x800))
                                   : 1 + static_cast<uint32_t>(in.Below(0x10FFFF));
      args->wide.push_back(static_cast<wchar_t>(value));
   }
   args->wide.push_back(L'\0');
   args->pointer = reinterpret_cast<void *>(static_cast<uintptr_t>(in.Word()));
   args->wideCharacter = static_cast<wint_t>(in.Below(3) == 0 ? in.Word() : in.Below(0x11000));
   args->countClass = static_cast<CountClass>(in.Below(4));
   args->count.wide = 0;
}

Format
GenerateFormat(FuzzInput &in, const Arguments &args, int mode)
{
   return Generator(in, args, mode).Run();
}
