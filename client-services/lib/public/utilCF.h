/*
 * The library's CoreFoundation helpers: UTF-8 copies of strings, property
 * list files read as dictionaries, and the OS version texts of the system's
 * version dictionary. Returned texts are new allocations the caller frees;
 * returned objects are released by the caller.
 */
#pragma once

#include "lib/public/csTypes.h"
#include "platform/cf/CFString.h"
#include "platform/plist/CFDictionary.h"

/* A new UTF-8 copy; NULL (logged) when the text cannot be had. */
char *Util_CFStringToUtf8Copy(CFStringRef string);

/* The property list file as a dictionary; NULL when missing, unreadable or not a dictionary. */
CFDictionaryRef Util_ReadPlistDictionary(const char *path);

/*
 * UTF-8 copies of "ProductName", "ProductVersion" and "ProductBuildVersion"
 * for each out that is given; each must be a string. On failure the outs
 * already filled are freed and set to NULL and the result is FALSE.
 */
Bool HostinfoMacVersionStrings(CFDictionaryRef dictionary, char **name, char **version,
                               char **build);
