/* The object model as a C caller sees it: the handle and count types, CFRetain and CFRelease,
 * and the functions that read a string. C++ gets the same functions, of C linkage, from
 * CFBase.h and CFString.h, which this header includes there.
 *
 *   char name[256];
 *   if (CFGetTypeID(value) == CFStringGetTypeID() &&
 *       CFStringGetCString((CFStringRef)value, name, sizeof name, kCFStringEncodingUTF8)) ...
 *   CFRelease(value);
 *
 * The handles are opaque in C; an object is made by the module's C functions that answer one.
 */
#pragma once

#ifdef __cplusplus
#include "platform/cf/CFBase.h"
#include "platform/cf/CFString.h"
#else
#include <stdint.h>

typedef const void* CFTypeRef;
typedef unsigned long CFTypeID;
typedef long CFIndex;
typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef const struct CFStringObject* CFStringRef;
typedef uint32_t CFStringEncoding;

enum { kCFStringEncodingASCII = 1, kCFStringEncodingISOLatin1 = 2, kCFStringEncodingUTF8 = 3 };
enum { kCFNotFound = -1 };

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);
Boolean CFEqual(CFTypeRef a, CFTypeRef b);

CFTypeID CFStringGetTypeID(void);
CFIndex CFStringGetLength(CFStringRef string);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
#endif
