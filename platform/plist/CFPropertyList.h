#pragma once
// Property lists, XML or binary, read into objects of the model: dictionaries, arrays,
// strings, numbers, booleans, dates and data (and archiver UIDs).
//
//   CFPropertyListRef root = CFPropertyListCreateWithData(kCFAllocatorDefault, data,
//                                                         kCFPropertyListImmutable, nullptr, nullptr);
//   if (root == nullptr) ...             // empty, malformed or not a property list
//   if (CFGetTypeID(root) == CFDictionaryGetTypeID()) ...
//   CFRelease(root);
//
// The format is told from the first bytes. Stateless; any thread.

#include <string>
#include <string_view>

#include "platform/cf/CFBase.h"
#include "platform/plist/CFData.h"

using CFPropertyListRef = CFTypeRef;
using CFOptionFlags = unsigned long;
inline constexpr CFOptionFlags kCFPropertyListImmutable = 0;

using CFPropertyListFormat = CFIndex;
inline constexpr CFPropertyListFormat kCFPropertyListXMLFormat_v1_0 = 100;
inline constexpr CFPropertyListFormat kCFPropertyListBinaryFormat_v1_0 = 200;

// The reader reports errors only by a null result, and sets an error out-parameter to null;
// the error object kind itself is in CFError.h.
struct CFErrorObject;
using CFErrorRef = const CFErrorObject*;

namespace platform::plist {
// Arrays and dictionaries nested deeper than this make a document unreadable: reading them
// would take the stack of a thread, far beyond what any property list of settings needs.
inline constexpr int kMaxNesting = 512;

// As CFPropertyListCreateWithData, with a short reason (for a log line) when it answers null.
CFPropertyListRef CreatePropertyList(std::string_view bytes, CFPropertyListFormat* format, std::string& reason);
}  // namespace platform::plist

// A new object owned by the caller, or null. Every object it creates is immutable, whatever
// the options say.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat* format, CFErrorRef* error);
