/*
 * The generated side of the format engine's fuzz target (format_fuzz.cpp):
 * a fixed list of argument slots of every type the engine reads, their values
 * drawn from the input, and a generator that writes a format whose every
 * conversion and '*' takes a slot of exactly its own type, by position
 * ("%7$d") or in sequence. A format that uses positions uses every slot up to
 * the highest, so the engine never reads an argument as a type it was not
 * passed, and the fuzz target itself has no undefined behaviour.
 *
 *    Arguments args{};
 *    FillArguments(in, &args);
 *    Format format = GenerateFormat(in, args, mode);
 *    int n = WithSlots(format, args, [&](const char *text, auto... values) {
 *       return Str_Snprintf(buffer, size, text, values...);
 *    });
 *
 * One thread; used by that target only.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "lib/fuzz/fuzzInput.h"

/* What each argument slot holds; small integers are the ones '*' may take. */
enum SlotType {
   SLOT_SMALL_INT,
   SLOT_INT,
   SLOT_LONG,
   SLOT_LLONG,
   SLOT_SIZE,
   SLOT_INTMAX,
   SLOT_PTRDIFF,
   SLOT_DOUBLE,
   SLOT_LONG_DOUBLE,
   SLOT_STRING,
   SLOT_WSTRING,
   SLOT_POINTER,
   SLOT_WINT,
   SLOT_COUNT,
};

/* The slots in position order; position 0 names none. */
inline constexpr SlotType kSlots[] = {
   SLOT_SMALL_INT,   // 0: unused
   SLOT_SMALL_INT,   // 1
   SLOT_SMALL_INT,   // 2
   SLOT_SMALL_INT,   // 3
   SLOT_SMALL_INT,   // 4
   SLOT_LLONG,       // 5
   SLOT_DOUBLE,      // 6
   SLOT_STRING,      // 7
   SLOT_INT,         // 8
   SLOT_LONG,        // 9
   SLOT_LONG_DOUBLE, // 10
   SLOT_WSTRING,     // 11
   SLOT_POINTER,     // 12
   SLOT_WINT,        // 13
   SLOT_SIZE,        // 14
   SLOT_INTMAX,      // 15
   SLOT_PTRDIFF,     // 16
   SLOT_COUNT,       // 17
   SLOT_INT,         // 18
   SLOT_STRING,      // 19
   SLOT_DOUBLE,      // 20
   SLOT_SMALL_INT,   // 21
};
inline constexpr int kSlotCount = sizeof kSlots / sizeof kSlots[0] - 1;
inline constexpr int kSmallIntLimit = 3000;
inline constexpr int kMaxField = 3000;

/* The storage %n writes to, as the type its length modifier names. */
union CountTarget {
   int64_t wide;
   int normal;
   short half;
   signed char byte;
};

enum CountClass { COUNT_INT, COUNT_CHAR, COUNT_SHORT, COUNT_WIDE };

struct Arguments {
   int ints[kSlotCount + 1];
   long longValue;
   long long llongValue;
   size_t sizeValue;
   intmax_t intmaxValue;
   ptrdiff_t ptrdiffValue;
   double doubles[kSlotCount + 1];
   long double longDouble;
   std::string strings[kSlotCount + 1];
   bool nullString[kSlotCount + 1];
   std::vector<wchar_t> wide;
   bool nullWide;
   void *pointer;
   wint_t wideCharacter;
   CountClass countClass;
   CountTarget count;
};

/* A generated format and what the checks need to know of it. */
struct Format {
   std::string text;
   bool positional = false; // some conversion or '*' names a position
   bool comparable = true;  // the C library's printf must print the same
   bool used[kSlotCount + 1] = {};
   int highest = 0;
};

/*
 * The generator's modes: conversions in sequence, by position, both, or in
 * sequence and only in the forms the C library prints alike (which the slots
 * up to kPrintfSlots all have).
 */
inline constexpr int kModes = 4;
inline constexpr int kPrintfMode = 3;
inline constexpr int kPrintfSlots = 10;

/* Values for every slot from the input. */
void FillArguments(FuzzInput &in, Arguments *args);

/* A format in one of the kModes modes whose conversions take the slots of args. */
Format GenerateFormat(FuzzInput &in, const Arguments &args, int mode);

/*
 * Calls call(format, slot 1, slot 2, ...) with every slot's value, each as
 * the type the engine reads it as.
 */
template <typename Call>
auto
WithSlots(const Format &format, Arguments &args, Call call)
{
   void *count = args.countClass == COUNT_CHAR    ? static_cast<void *>(&args.count.byte)
                 : args.countClass == COUNT_SHORT ? static_cast<void *>(&args.count.half)
                 : args.countClass == COUNT_WIDE  ? static_cast<void *>(&args.count.wide)
                                                  : static_cast<void *>(&args.count.normal);
   const char *strings[kSlotCount + 1];
   for (int slot = 1; slot <= kSlotCount; slot++) {
      strings[slot] = args.nullString[slot] ? NULL : args.strings[slot].c_str();
   }
   const wchar_t *wide = args.nullWide ? NULL : args.wide.data();

   static_assert(kSlotCount == 21, "the argument list below names every slot");
   return call(format.text.c_str(), args.ints[1], args.ints[2], args.ints[3], args.ints[4],
               args.llongValue, args.doubles[6], strings[7], args.ints[8], args.longValue,
               args.longDouble, wide, args.pointer, args.wideCharacter, args.sizeValue,
               args.intmaxValue, args.ptrdiffValue, count, args.ints[18], strings[19],
               args.doubles[20], args.ints[21]);
}
