/*
 * The encoding table of the Unicode module (private): one record per set of
 * names, searched in table order. The data is generated (see gen/).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/public/csTypes.h"
#include "lib/public/unicode.h"

#define UNICODE_ENCODING_TABLE_NONE 0xFFFFFFFFu
#define UNICODE_ENCODING_MAX_NAMES 21

struct UnicodeEncodingRecord {
   uint32_t mibNumber;       // IANA MIB number, NONE when unknown
   uint32_t windowsCodePage; // NONE when Windows has no number for it
   UnicodeEncoding encoding;
   Bool usable;
   int preferredName;                             // index into names
   const char *names[UNICODE_ENCODING_MAX_NAMES]; // NULL-terminated
};

extern const UnicodeEncodingRecord unicodeEncodingTable[];
extern const size_t unicodeEncodingTableCount;
