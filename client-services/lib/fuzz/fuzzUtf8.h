/*
 * A reference reading of UTF-8 and UTF-16 for the fuzz targets, written from
 * the standard's definition of well-formed text and apart from the library's
 * own validators, so that a target can hold the library's answers against
 * an independent one.
 *
 *    std::vector<uint32_t> points;
 *    if (FuzzUtf8Decode(bytes, &points)) { ... well-formed, points are its scalar values ... }
 *    std::string back = FuzzUtf8Encode(points);
 *
 * Plain functions over std types; any thread.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/*
 * The length (1 to 4) of the sequence at text[at] by the lead-byte rules
 * alone (lead 0x00-0x7F or 0xC2-0xF4, continuation bytes 10xxxxxx, no
 * overlong form), with its value; 0 when it is not one. Surrogates and values
 * above U+10FFFF pass this test; FuzzIsScalar tells them apart.
 */
inline int
FuzzUtf8Sequence(const std::string &text, size_t at, uint32_t *value)
{
   static const uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
   unsigned char lead = static_cast<unsigned char>(text[at]);
   int length = lead < 0x80                    ? 1
                : lead >= 0xC2 && lead <= 0xDF ? 2
                : lead >= 0xE0 && lead <= 0xEF ? 3
                : lead >= 0xF0 && lead <= 0xF4 ? 4
                                               : 0;

   if (length == 0 || text.size() - at < static_cast<size_t>(length)) {
      return 0;
   }
   *value = length == 1 ? lead : lead & (0x7Fu >> length);
   for (int i = 1; i < length; i++) {
      unsigned char next = static_cast<unsigned char>(text[at + static_cast<size_t>(i)]);
      if ((next & 0xC0) != 0x80) {
         return 0;
      }
      *value = (*value << 6) | (next & 0x3F);
   }
   return *value < kMinimum[length] ? 0 : length;
}

inline bool
FuzzIsScalar(uint32_t value)
{
   return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

/* Well-formed UTF-8 (zero bytes count as characters): its scalar values. */
inline bool
FuzzUtf8Decode(const std::string &text, std::vector<uint32_t> *points)
{
   points->clear();
   for (size_t at = 0; at < text.size();) {
      uint32_t value;
      int length = FuzzUtf8Sequence(text, at, &value);
      if (length == 0 || !FuzzIsScalar(value)) {
         return false;
      }
      points->push_back(value);
      at += static_cast<size_t>(length);
   }
   return true;
}

inline bool
FuzzIsUtf8(const std::string &text)
{
   std::vector<uint32_t> points;
   return FuzzUtf8Decode(text, &points);
}

/* The UTF-8 form of values below 0x110000 (surrogates encoded as they stand). */
inline std::string
FuzzUtf8Encode(const std::vector<uint32_t> &points)
{
   std::string text;

   for (uint32_t value : points) {
      if (value < 0x80) {
         text.push_back(static_cast<char>(value));
      } else if (value < 0x800) {
         text.push_back(static_cast<char>(0xC0 | (value >> 6)));
         text.push_back(static_cast<char>(0x80 | (value & 0x3F)));
      } else if (value < 0x10000) {
         text.push_back(static_cast<char>(0xE0 | (value >> 12)));
         text.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
         text.push_back(static_cast<char>(0x80 | (value & 0x3F)));
      } else {
         text.push_back(static_cast<char>(0xF0 | (value >> 18)));
         text.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
         text.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
         text.push_back(static_cast<char>(0x80 | (value & 0x3F)));
      }
   }
   return text;
}

/* Well-formed UTF-16 units (every surrogate paired): their scalar values. */
inline bool
FuzzUtf16Decode(const std::vector<uint16_t> &units, std::vector<uint32_t> *points)
{
   points->clear();
   for (size_t i = 0; i < units.size(); i++) {
      uint32_t unit = units[i];
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
         return false;
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
         if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
            return false;
         }
         unit = 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00u);
      }
      points->push_back(unit);
   }
   return true;
}

/* The UTF-16 units of scalar values. */
inline std::vector<uint16_t>
FuzzUtf16Encode(const std::vector<uint32_t> &points)
{
   std::vector<uint16_t> units;

   for (uint32_t value : points) {
      if (value > 0xFFFF) {
         value -= 0x10000;
         units.push_back(static_cast<uint16_t>(0xD800 | (value >> 10)));
         units.push_back(static_cast<uint16_t>(0xDC00 | (value & 0x3FF)));
      } else {
         units.push_back(static_cast<uint16_t>(value));
      }
   }
   return units;
}

/* Bytes as 16-bit units in either byte order (an odd last byte is left out). */
inline std::vector<uint16_t>
FuzzUnits16(const std::string &bytes, bool bigEndian)
{
   std::vector<uint16_t> units;

   for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      unsigned first = static_cast<unsigned char>(bytes[i]);
      unsigned second = static_cast<unsigned char>(bytes[i + 1]);
      units.push_back(static_cast<uint16_t>(bigEndian ? first << 8 | second : second << 8 | first));
   }
   return units;
}

/* 16-bit units as bytes in either byte order. */
inline std::string
FuzzBytes16(const std::vector<uint16_t> &units, bool bigEndian)
{
   std::string bytes;

   for (uint16_t unit : units) {
      char high = static_cast<char>(unit >> 8);
      char low = static_cast<char>(unit & 0xFF);
      bytes.push_back(bigEndian ? high : low);
      bytes.push_back(bigEndian ? low : high);
   }
   return bytes;
}
