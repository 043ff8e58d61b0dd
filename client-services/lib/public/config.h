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
char *Config_GetAsString(const char *defaultValue, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
Bool Config_GetBool(Bool defaultValue, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
int32_t Config_GetLong(int32_t defaultValue, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
int64_t Config_GetInt64(int64_t defaultValue, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
int32_t Config_GetTriState(int32_t defaultValue, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
double Config_GetDouble(double defaultValue, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
char *Config_GetPathName(const char *defaultValue, const char *format, ...) CS_PRINTF_FORMAT(2, 3);
Bool Config_NotSet(const char *format, ...) CS_PRINTF_FORMAT(1, 2);
/* The default for -1, else the tristate as a bool. */
Bool Config_TriToBool(Bool defaultValue, int32_t tristate);
