/*
 * Configuration getters: the form in which the library reads its settings.
 * Each formats its name printf-style (cut at 1023 bytes) and asks the
 * preference store (preference.h), which answers the default until it is
 * opened.
 *
 *    Bool noOk = Config_GetBool(FALSE, "msg.noOK");
 *    char *answer = Config_GetString(NULL, "answer.%s", id);   // caller frees; NULL when unset
 *
 * No state of their own; thread-safe as the preference store is.
 */
#pragma once

#include <cstdint>

#include "lib/public/csTypes.h"

char *Config_GetString(const char *defaultValue, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
char *Config_GetStringAlias(const char *defaultValue, const char *format, ...)
   CS_PRINTF_FORMAT(2, 3);
Bool Config_GetBool(Bool defaultValue, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
int32_t Config_GetLong(int32_t defaultValue, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
int64_t Config_GetInt64(int64_t defaultValue, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
int32_t Config_GetTriState(int32_t defaultValue, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
double Config_GetDouble(double defaultValue, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
char *Config_GetPathName(const char *defaultValue, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
Bool Config_NotSet(const char *format, ...) CS_PRINTF_FORMAT(1, 2);
/* The default for -1, else the tristate as a bool. */
Bool Config_TriToBool(Bool defaultValue, int32_t tristate);

/*
 * The write side of the configuration layer, which this system does not
 * have: each entry point ends the process with "NOT_IMPLEMENTED %s:%d" (or
 * "NOT_REACHED %s:%d") and the fixed tag and line its callers know. The
 * names follow lib/README.md, "Entry points described without a name".
 */
[[noreturn]] void Config_GetStringStub(void);
[[noreturn]] void Config_GetBoolStub(void);
[[noreturn]] void Config_GetLongStub(void);
[[noreturn]] void Config_GetInt64Stub(void);
[[noreturn]] void Config_GetDoubleStub(void);
[[noreturn]] void Config_GetPathNameStub(void);
[[noreturn]] void Config_Stub1(void);
[[noreturn]] void Config_Stub2(void);
[[noreturn]] void Config_Stub3(void);
[[noreturn]] void Config_Stub4(void);
[[noreturn]] void Config_Stub5(void);
[[noreturn]] void Config_Stub6(void);
[[noreturn]] void Config_Stub7(void);
[[noreturn]] void Config_Stub8(void);
[[noreturn]] void Config_Stub9(void);
