/*
 * Product location: the client application's programs live inside its
 * bundle at different depths. Each program names itself once with a process
 * tag (how many trailing path components separate its executable from the
 * bundle's root); Location_Get then hands out absolute paths of the
 * application's folders and files by key.
 *
 *    Location_Init("zenlith-usb-daemon");
 *    char *script = Location_Get("serviceScriptFile");  // caller frees; NULL when unknown
 *
 * The up-count is written once at start-up, before any look-up; the root is
 * searched afresh on every look-up. Location_Init also registers Location_Get
 * as the library's look-up (lib/public/locationHook.h).
 */
#pragma once

#include "lib/public/csTypes.h"
#include "lib/public/locationHook.h"

/*
 * Sets the up-count from the process tag (a second call or an unknown tag
 * warns) and registers Location_Get with the library.
 */
void Location_Init(const char *processTag);

/* A new path (the caller frees it): the root plus the key's sub-path; NULL when unknown. */
char *Location_Get(const char *key);

/* The key's sub-path after the MonoBundle check (not a copy); NULL when unknown. */
const char *LocationFindSubPath(const char *key);

/* The application's fixed support folder (not a copy). */
const char *Location_GetSupportDir(void);

/* The last-used-location setting: NULL in this program. */
const char *LocationGetLastUsedFile(void);

/* The sub-path to use for a key: the MonoBundle replacement when it applies. */
const char *Location_ValidateSubPath(const char *key, const char *subPath);
