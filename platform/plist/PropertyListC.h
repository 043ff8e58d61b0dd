/* Dictionaries and numbers of the object model as a C caller sees them: their handles and the
 * functions that read them (platform/cf/CoreFoundationC.h has the rest). C++ gets the same
 * functions, of C linkage, from CFDictionary.h and CFNumber.h, which this header includes there.
 *
 *   CFIndex count = CFDictionaryGetCount(dictionary);
 *   CFTypeRef keys[64], values[64];
 *   if (count <= 64) CFDictionaryGetKeysAndValues(dictionary, keys, values);
 *   double reading = 0;
 *   CFNumberGetValue((CFNumberRef)values[0], kCFNumberFloat64Type, &reading);
 */
#pragma once

#include "platform/cf/CoreFoundationC.h"

#ifdef __cplusplus
#include "platform/plist/CFDictionary.h"
#include "platform/plist/CFNumber.h"
#else
typedef const struct CFDictionaryObject* CFDictionaryRef;
typedef const struct CFNumberObject* CFNumberRef;
typedef CFIndex CFNumberType;

enum { kCFNumberSInt64Type = 4, kCFNumberFloat64Type = 6 };

CFTypeID CFDictionaryGetTypeID(void);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFTypeRef key);
void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, CFTypeRef* keys, CFTypeRef* values);

CFTypeID CFNumberGetTypeID(void);
Boolean CFNumberIsFloatType(CFNumberRef number);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
#endif
