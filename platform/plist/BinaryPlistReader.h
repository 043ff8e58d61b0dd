#pragma once
// The binary form of property lists read into objects of the model (CFPropertyList.h).
//
//   std::string reason;
//   CFPropertyListRef root = ReadBinaryPlist(bytes, size, reason);
//   if (root == nullptr) log("not read: " + reason);
//
// An object that several containers refer to is made once and shared. What the document stands
// for once every reference is copied out (the bytes of its texts and data, eight for a number or
// date, one for any other value) is bounded by kMaxExpansionPerByte times its size, with
// kMinExpansionBound as the floor; a document past that is refused, as one that refers to itself,
// nests deeper than kMaxNesting, or holds a value of a kind the model has no place for (null,
// integers beyond 64 bits). Stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/plist/CFPropertyList.h"
#include "platform/plist/PropertyValue.h"

namespace platform::plist {

inline constexpr std::uint64_t kMaxExpansionPerByte = 16;
inline constexpr std::uint64_t kMinExpansionBound = 1 << 20;

// Whether the bytes begin as a binary property list does.
bool IsBinaryPlist(const std::uint8_t* bytes, std::size_t size);

// A new object owned by the caller, or null with `reason` set.
CFPropertyListRef ReadBinaryPlist(const std::uint8_t* bytes, std::size_t size, std::string& reason);
// The same read straight into property values (UIDs as unsigned numbers), each shared object
// copied out where referred to, under the same bound; absent with `reason` set.
std::optional<PropertyValue> ReadBinaryPlistValue(const std::uint8_t* bytes, std::size_t size, std::string& reason);

}  // namespace platform::plist
