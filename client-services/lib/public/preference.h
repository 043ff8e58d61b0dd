/*
 * The preference store: every named setting of the library answered from
 * six dictionaries searched in a fixed order (global settings, values set
 * at run time, the user's preferences, the user's defaults, the host's
 * defaults, the site's defaults), five of them loaded from dictionary files
 * when the store is opened.
 *
 *    Preference_Open();
 *    Bool quiet = Preference_GetBool(FALSE, "msg.noOK");
 *    char *dir = Preference_GetPathName(NULL, "tmpDirectory");   // caller frees
 *    Preference_Close();
 *
 * One store per process, published atomically; every dictionary access
 * holds its recursive lock "preferenceLock". Before the store is opened
 * every getter answers its default.
 */
#pragma once

#include <cstdint>

#include "lib/public/csTypes.h"

Bool Preference_Open(void);
void Preference_OpenWithoutUser(void);
void Preference_Close(void);

Bool Preference_GetBool(Bool defaultValue, const char *name);
int32_t Preference_GetTriState(int32_t defaultValue, const char *name);
int32_t Preference_GetLong(int32_t defaultValue, const char *name);
int64_t Preference_GetInt64(int64_t defaultValue, const char *name);
double Preference_GetDouble(double defaultValue, const char *name);
/* New copies (caller frees), or NULL. */
char *Preference_GetString(const char *defaultValue, const char *name);
/* The value with "~" and "$NAME" expanded. */
char *Preference_GetPathName(const char *defaultValue, const char *name);
/* No dictionary sets the name (recorded defaults do not count); TRUE before the store is open. */
Bool Preference_NotSet(const char *name);
/* "name=value" into the run-time values; without replace an earlier value stays. */
void Preference_SetFromString(const char *text, Bool replace);
void Preference_Log(void);
