/*
 * The code-set layer's ICU converters: CodeSet_Init turns them on once it
 * finds ICU's data file, and from then on every conversion and validation of
 * the layer goes through ICU converters opened per call. Nothing in this
 * program calls CodeSet_Init, so the built-in converters of
 * codesetBuiltin.cpp stay in use.
 */
/* Its checks keep the module tag of the code-set layer. */
#define VERIFY_SOURCE_FILE "lib/misc/codeset.cpp"

#include <sys/stat.h>

#include <unicode/putil.h>
#include <unicode/ucnv.h>

#include <atomic>
#include <cstdlib>

#include "lib/misc/codesetInt.h"
#include "lib/public/codeset.h"
#include "lib/public/csVerify.h"
#include "lib/public/dynbuf.h"
#include "lib/public/locationHook.h"
#include "lib/public/str.h"
#include "lib/public/util.h"

#define ICU_DATA_FILE "icudt44l.dat"
#define ICU_FALLBACK_DIR                                                                           \
   "/Library/Application Support/Quorvant Zenlith"                                                 \
   "/icu"
#define ICU_PIVOT_UNITS 1024

/* Written by initialisation only. */
static std::atomic<bool> useIcu{false};

static Bool SetIcuCallbacks(UConverter *source, UConverter *target, unsigned policy);

Bool
CodeSet_Init(const char *icuDirectory)
{
   LocationLookupFunction lookup = Location_GetLookupFunction();
   char *directory;
   char *path;
   struct stat info;

   if (icuDirectory != NULL) {
      directory = Util_SafeStrdup(icuDirectory);
   } else if (lookup != NULL) {
      directory = lookup("icuDir");
      if (directory == NULL) {
         useIcu = false;
         return TRUE;
      }
   } else {
      directory = Util_SafeStrdup(ICU_FALLBACK_DIR);
   }
   path = Str_SafeAsprintf(NULL, "%s/%s", directory, ICU_DATA_FILE);
   if (stat(path, &info) == 0 && !S_ISDIR(info.st_mode)) {
      u_setDataDirectory(path);
      useIcu = true;
   } else {
      useIcu = false;
   }
   free(path);
   free(directory);
   return TRUE;
}

void
CodeSet_DisableIcu(void)
{
   useIcu = false;
}

Bool
CodeSetIcuInUse(void)
{
   return useIcu;
}

Bool
CodeSetIcuHasConverter(const char *name)
{
   UErrorCode status = U_ZERO_ERROR;
   UConverter *converter = ucnv_open(name, &status);
   Bool supported = U_SUCCESS(status);

   ucnv_close(converter);
   return supported;
}

Bool
CodeSetIcuConvertDb(const char *fromName, const char *buffer, size_t length, const char *toName,
                    unsigned policy, DynBuf *db)
{
   UErrorCode status = U_ZERO_ERROR;
   UConverter *source = ucnv_open(fromName, &status);
   UConverter *target = ucnv_open(toName, &status);
   Bool ok = U_SUCCESS(status) && SetIcuCallbacks(source, target, policy);
   size_t start = DynBuf_GetSize(db);
   size_t reserve = length + 4;

   UChar pivot[ICU_PIVOT_UNITS];
   UChar *pivotSource = pivot;
   UChar *pivotTarget = pivot;
   const char *in = buffer;
   size_t produced = 0;

   while (ok) {
      if (!DynBuf_Enlarge(db, start + reserve)) {
         ok = FALSE;
         break;
      }
      char *out = DynBuf_Get(db) + start + produced;
      char *outStart = out;

      status = U_ZERO_ERROR;
      ucnv_convertEx(target, source, &out, DynBuf_Get(db) + start + reserve, &in, buffer + length,
                     pivot, &pivotSource, &pivotTarget, pivot + ICU_PIVOT_UNITS,
                     produced == 0 && in == buffer, TRUE, &status);
      produced += (size_t)(out - outStart);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
         reserve *= 2;
         continue;
      }
      ok = U_SUCCESS(status);
      break;
   }
   if (ok) {
      db->size = start + produced;
   }
   ucnv_close(source);
   ucnv_close(target);
   return ok;
}

/*
 * A conversion to UTF-16 that stops at the first invalid byte, its units
 * dropped as they come. Text in an encoding ICU has no converter for is not
 * valid text, and text that converts to no units at all (a byte-order mark
 * alone, an escape sequence of a stateful encoding) is. The units go to a
 * real buffer: a pre-flight with no room lets some converters pass text
 * whose end is cut short (the first half of a byte-order mark).
 */
Bool
CodeSetIcuValidate(const char *buffer, size_t length, const char *name)
{
   UErrorCode status = U_ZERO_ERROR;
   UConverter *converter = ucnv_open(name, &status);
   UChar units[ICU_PIVOT_UNITS];
   const char *source = buffer;

   if (U_FAILURE(status)) {
      return FALSE;
   }
   ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, NULL, NULL, NULL, &status);
   VERIFY(U_SUCCESS(status));
   do {
      UChar *target = units;

      status = U_ZERO_ERROR;
      ucnv_toUnicode(converter, &target, units + ICU_PIVOT_UNITS, &source, buffer + length, NULL,
                     TRUE, &status);
   } while (status == U_BUFFER_OVERFLOW_ERROR);
   ucnv_close(converter);
   return U_SUCCESS(status);
}

static Bool
SetIcuCallbacks(UConverter *source, UConverter *target, unsigned policy)
{
   UErrorCode status = U_ZERO_ERROR;
   UConverterToUCallback toU;
   UConverterFromUCallback fromU;

   switch (policy) {
      case CSGTG_NORMAL:
         toU = UCNV_TO_U_CALLBACK_STOP;
         fromU = UCNV_FROM_U_CALLBACK_STOP;
         break;
      case CSGTG_SUBSTITUTE:
         toU = UCNV_TO_U_CALLBACK_SUBSTITUTE;
         fromU = UCNV_FROM_U_CALLBACK_SUBSTITUTE;
         break;
      case CSGTG_IGNORE:
         toU = UCNV_TO_U_CALLBACK_SKIP;
         fromU = UCNV_FROM_U_CALLBACK_SKIP;
         break;
      default:
         NOT_IMPLEMENTED();
   }
   ucnv_setToUCallBack(source, toU, NULL, NULL, NULL, &status);
   ucnv_setFromUCallBack(target, fromU, NULL, NULL, NULL, &status);
   return U_SUCCESS(status);
}
