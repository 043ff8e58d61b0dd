/*
 * The configuration getters over the preference store: the name is
 * formatted first (cut at 1023 bytes, as the store's names never run
 * longer), then the matching preference getter answers.
 */
#include "lib/public/config.h"

#include <cstdarg>

#include "lib/public/preference.h"
#include "lib/public/str.h"

namespace {

// The size includes the terminating NUL, which leaves the 1023 bytes of name that the getters look
// up.
constexpr size_t kNameSize = 1024;

} // namespace

#define CONFIG_NAME_FROM_FORMAT(name, format) STR_NAME_FROM_FORMAT(name, kNameSize, format)

// The default has a type of its own because the string getters take a const char * but return char
// *. The preference getter's result is passed on unchanged, so the rules for releasing a returned
// string are those of that getter.
#define CONFIG_GETTER(function, ctype, defaultType, preferenceGetter)                              \
   ctype function(defaultType defaultValue, const char *format, ...)                               \
   {                                                                                               \
      CONFIG_NAME_FROM_FORMAT(name, format);                                                       \
      return preferenceGetter(defaultValue, name);                                                 \
   }

CONFIG_GETTER(Config_GetString, char *, const char *, Preference_GetString)
CONFIG_GETTER(Config_GetStringAlias, char *, const char *, Preference_GetString)
CONFIG_GETTER(Config_GetBool, Bool, Bool, Preference_GetBool)
CONFIG_GETTER(Config_GetLong, int32_t, int32_t, Preference_GetLong)
CONFIG_GETTER(Config_GetInt64, int64_t, int64_t, Preference_GetInt64)
CONFIG_GETTER(Config_GetTriState, int32_t, int32_t, Preference_GetTriState)
CONFIG_GETTER(Config_GetDouble, double, double, Preference_GetDouble)
CONFIG_GETTER(Config_GetPathName, char *, const char *, Preference_GetPathName)

Bool
Config_NotSet(const char *format, ...)
{
   // Written out by hand because the generated getters all take a default before the format, and
   // this query has none.
   CONFIG_NAME_FROM_FORMAT(name, format);
   return Preference_NotSet(name);
}

Bool
Config_TriToBool(Bool defaultValue, int32_t tristate)
{
   // Only -1 selects the default. Any other nonzero value, 2 as well as 1, gives TRUE.
   return tristate == -1 ? defaultValue : tristate != 0;
}
