#pragma once
// The reference-counted object model behind every CoreFoundation-style handle of the system.
//
//   CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, "abc", kCFStringEncodingUTF8);
//   if (CFGetTypeID(text) == CFStringGetTypeID()) ...
//   CFRelease(text);                      // freed when the count reaches zero
//
// Every object starts with a count of one owned by its creator; CFRetain adds an owner and
// CFRelease drops one. Counts are atomic, so objects may be shared between threads; the
// objects themselves are immutable unless their kind says otherwise. Each kind registers its
// own type id (see CFObject.h), so new kinds join without touching this file.

#include <cstdint>

using CFTypeRef = const void*;
using CFTypeID = unsigned long;
using CFIndex = long;
using Boolean = unsigned char;
using UInt8 = uint8_t;

// Allocators exist only so calls read as they do on the system's own platform: the default
// allocator is the only one, and it is the null reference.
struct CFAllocatorTag;
using CFAllocatorRef = const CFAllocatorTag*;
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

// C linkage, as on the system: a C caller reaches them through CoreFoundationC.h.
extern "C" {

// Adds an owner and returns the object. A null reference is a programming error and aborts.
CFTypeRef CFRetain(CFTypeRef object);

// Drops an owner; the last one frees the object. A null reference is a programming error and
// aborts.
void CFRelease(CFTypeRef object);

CFTypeID CFGetTypeID(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);

// Objects of one kind compare by content; objects of different kinds are never equal.
Boolean CFEqual(CFTypeRef a, CFTypeRef b);

}  // extern "C"
