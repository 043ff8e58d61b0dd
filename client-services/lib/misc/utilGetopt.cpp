/*
 * A table-driven front end to getopt_long: one table of long-option records
 * gives both the short-option text and the long-option array.
 */
#include "lib/public/util.h"

#include <getopt.h>

#include <cstdlib>

namespace {

// Parses one option per call, building both getopt_long inputs afresh from the caller's table and
// freeing them before returning. The position in argv lives in getopt's own globals, so it
// survives from call to call.
size_t CountRecords(const struct option *options);

} // namespace

int
Util_GetoptFromTable(int argc, char *const argv[], const struct option *options, int mode,
                     Bool silent)
{
   size_t records = CountRecords(options);
   // Room for two leading flags, up to three characters per record ("v::") and the terminator: 5
   // records need 18 bytes.
   char *shortOptions = static_cast<char *>(malloc(2 + 3 * records + 1));
   struct option *longOptions =
      static_cast<struct option *>(calloc(records + 1, sizeof(struct option)));

   if (shortOptions == NULL || longOptions == NULL) {
      free(shortOptions);
      free(longOptions);
      return -1;
   }
   char *s = shortOptions;
   if (mode == 1) {
      *s++ = '+';
   } else if (mode == 2) {
      *s++ = '-';
   }
   if (silent) {
      *s++ = ':';
   }
   size_t named = 0;
   for (size_t i = 0; i < records; i++) {
      const struct option *o = &options[i];
      // Other values cannot be a short-option character, so those records work by long name only.
      if (o->val >= 1 && o->val <= 255) {
         *s++ = static_cast<char>(o->val);
         if (o->has_arg == required_argument || o->has_arg == optional_argument) {
            *s++ = ':';
         }
         if (o->has_arg == optional_argument) {
            *s++ = ':';
         }
      }
      // Short-only records are skipped and the rest packed, because a NULL name ends the array for
      // getopt_long.
      if (o->name != NULL) {
         longOptions[named++] = *o;
      }
   }
   *s = '\0';
   int result = getopt_long(argc, argv, shortOptions, longOptions, NULL);
   free(shortOptions);
   free(longOptions);
   return result;
}

namespace {

/* Records up to the terminating one (NULL name, value 0). */
size_t
CountRecords(const struct option *options)
{
   size_t n = 0;

   // Both fields are tested since a short-only record also has a NULL name.
   while (options[n].name != NULL || options[n].val != 0) {
      n++;
   }
   return n;
}

} // namespace
