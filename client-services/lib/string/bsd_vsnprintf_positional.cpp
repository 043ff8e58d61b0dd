/*
 * Positional arguments of the format engine. At the first "N$" a scan of
 * the whole format with the shared grammar records each position's type,
 * then every position up to the highest is fetched from the start of the
 * va_list, into tables that live in the call frame up to position 7.
 */
/* Its checks keep the module tag of the engine's file they were split from. */
#define VERIFY_SOURCE_FILE BsdEngine::kEngineSourceFile

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/public/csVerify.h"
#include "lib/string/bsd_vsnprintf_int.h"

namespace BsdEngine {
namespace {

Bool EnsureTables(Engine *engine);
Bool ScanArguments(ArgSource *args);
void RecordType(ArgTables *tables, int position, ArgType type);
ArgType TypeOfConversion(const ConversionSpec *spec);

} // namespace

/* "N$" of a conversion: from here on arguments come from the table. */
void
VisitPosition(void *context, int position)
{
   Engine *engine = static_cast<Engine *>(context);

   if (position < 1) {
      engine->args.failed = TRUE;
      return;
   }
   engine->args.next = position;
   EnsureTables(engine);
}

int
VisitStar(void *context, int position)
{
   Engine *engine = static_cast<Engine *>(context);
   ArgSource *args = &engine->args;
   ArgValue scratch;

   if (position == 0) {
      return TakeArgument(engine, ARG_INT, &scratch)->intValue;
   }
   if (!EnsureTables(engine)) {
      return 0;
   }
   return args->tables->values[position].intValue;
}

namespace {

Bool
EnsureTables(Engine *engine)
{
   ArgSource *args = &engine->args;

   if (args->tables->values == NULL && !args->failed && !ScanArguments(args)) {
      args->failed = TRUE;
   }
   return !args->failed;
}

/* The scan's visitor: it records where '*' arguments are, and fetches nothing. */
struct ScanState {
   ArgTables *tables;
   int next;
   Bool failed;
};

void
ScanPosition(void *context, int position)
{
   static_cast<ScanState *>(context)->next = position;
}

int
ScanStar(void *context, int position)
{
   ScanState *scan = static_cast<ScanState *>(context);

   if (position == 0) {
      position = scan->next++;
   }
   if (position > kMaxArgumentPosition) {
      scan->failed = TRUE;
      return 0;
   }
   RecordType(scan->tables, position, ARG_INT);
   return 0;
}

/*
 * Runs once, at the first "N$": reads the whole format with the same
 * grammar, records each position's type, then fetches positions 1 to the
 * highest from the start of the va_list.
 */
Bool
ScanArguments(ArgSource *args)
{
   ArgTables *tables = args->tables;
   ScanState scan = {tables, 1, FALSE};
   const ArgVisitor visitor = {ScanPosition, ScanStar, &scan};
   const char *cursor = args->format;

   for (int i = 0; i < tables->typeCapacity; i++) {
      tables->types[i] = ARG_UNUSED;
   }
   for (;;) {
      cursor = strchr(cursor, '%');
      if (cursor == NULL) {
         break;
      }
      cursor++;
      ConversionSpec spec;
      ParseResult parsed = PARSE_CONVERSION;
      int position = 0;
      if (!ParseShortConversion(&cursor, &spec, &position)) {
         parsed = ParseConversion(&cursor, &spec, &visitor);
      } else if (position != 0) {
         ScanPosition(&scan, position);
      }
      if (parsed == PARSE_BAD_POSITION || scan.failed) {
         return FALSE;
      }
      if (parsed == PARSE_END_OF_FORMAT) {
         break;
      }
      ArgType type = TypeOfConversion(&spec);
      if (type != ARG_UNUSED) {
         if (scan.next < 1 || scan.next > kMaxArgumentPosition) {
            return FALSE;
         }
         RecordType(tables, scan.next++, type);
      }
   }

   if (tables->highest < kFrameTableEntries) {
      tables->values = tables->frameValues;
   } else {
      tables->values = static_cast<ArgValue *>(malloc((tables->highest + 1) * sizeof(ArgValue)));
      VERIFY(tables->values != NULL);
   }
   for (int position = 1; position <= tables->highest; position++) {
      FetchSequential(&args->fromStart, tables->types[position], &tables->values[position]);
   }
   return TRUE;
}

void
RecordType(ArgTables *tables, int position, ArgType type)
{
   VERIFY(position >= 1 && position <= kMaxArgumentPosition);
   if (position >= tables->typeCapacity) {
      int capacity = std::max(position + 1, tables->typeCapacity * 2);
      ArgType *grown;
      if (tables->types == tables->frameTypes) {
         grown = static_cast<ArgType *>(malloc(capacity * sizeof(ArgType)));
         if (grown != NULL) {
            memcpy(grown, tables->frameTypes, sizeof tables->frameTypes);
         }
      } else {
         grown = static_cast<ArgType *>(realloc(tables->types, capacity * sizeof(ArgType)));
      }
      VERIFY(grown != NULL);
      for (int i = tables->typeCapacity; i < capacity; i++) {
         grown[i] = ARG_UNUSED;
      }
      tables->types = grown;
      tables->typeCapacity = capacity;
   }
   tables->types[position] = type;
   tables->highest = std::max(tables->highest, position);
}

/* The argument type a conversion consumes; ARG_UNUSED for those that take none. */
ArgType
TypeOfConversion(const ConversionSpec *spec)
{
   unsigned flags = spec->flags;

   switch (spec->conversion) {
      case 'D':
      case 'U':
      case 'O':
         return IntegerArgType(flags | FLAG_LONG);
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
         return IntegerArgType(flags);
      case 'c':
         return (flags & FLAG_LONG) ? ARG_WINT : ARG_INT;
      case 'C':
         return ARG_WINT;
      case 's':
         return (flags & kLengthFlags) == FLAG_LONG ? ARG_WSTRING : ARG_STRING;
      case 'S':
         return ARG_WSTRING;
      case 'p':
         return ARG_POINTER;
      case 'n':
         return ARG_COUNT_POINTER;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
         return (flags & FLAG_LLONG) ? ARG_LONG_DOUBLE : ARG_DOUBLE;
      default:
         return ARG_UNUSED;
   }
}

} // namespace
} // namespace BsdEngine
