/*
 * The library's way to the product location look-up. The look-up lives in
 * the program's location module above this library (lib/public/location.h),
 * so the library cannot call it directly: Location_Init registers it here,
 * and the library's own users of product locations (the code-set layer's ICU
 * folder, and in time preferences and message catalogues) ask for it here.
 *
 *    LocationLookupFunction lookup = Location_GetLookupFunction();
 *    char *folder = lookup != NULL ? lookup("icuDir") : NULL;   // caller frees
 *
 * Without a registered look-up those users take their fixed defaults, as in
 * a program that has no location module. The slot is atomic: any thread may
 * read or set it, and a reader sees the old or the new function.
 */
#pragma once

/* A new path for a location key (the caller frees it); NULL when unknown. */
typedef char *(*LocationLookupFunction)(const char *key);

/* Makes lookup the registered look-up; NULL removes it. Location_Init's job. */
void Location_SetLookupFunction(LocationLookupFunction lookup);

/* The registered look-up; NULL when there is none. */
LocationLookupFunction Location_GetLookupFunction(void);
