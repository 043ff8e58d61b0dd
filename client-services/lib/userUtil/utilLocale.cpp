/*
 * The user's language and locale and the system's localized error texts,
 * from the platform's locale services. This program has no bundle of its
 * own, so the user's language is the first preferred language the system
 * reports, the same answer as the system language.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/public/err.h"
#include "lib/public/log.h"
#include "lib/public/util.h"
#include "lib/public/utilUser.h"
#include "platform/locale/UserLocale.h"

static char *
UtilFirstLanguage(void)
{
   std::vector<std::string> languages = platform::locale::preferredLanguages();

   if (languages.empty()) {
      Warning("LOCALE: Couldn't get user language.\n");
      return NULL;
   }
   return Util_SafeStrdup(languages.front().c_str());
}

char *
Util_GetUserLanguage(void)
{
   return UtilFirstLanguage();
}

char *
Util_GetSystemLanguage(void)
{
   return UtilFirstLanguage();
}

char *
Util_GetUserLocale(void)
{
   std::string locale = platform::locale::currentLocaleIdentifier();

   if (locale.empty()) {
      Warning("LOCALE: Couldn't get user locale.\n");
      return NULL;
   }
   return Util_SafeStrdup(locale.c_str());
}

char *
Util_GetLocalizedErrnoText(int errorNumber)
{
   std::string text = platform::locale::localizedErrorText(errorNumber);

   return text.empty() ? NULL : Util_SafeStrdup(text.c_str());
}
