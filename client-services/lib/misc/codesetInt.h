/*
 * Internal to the code-set layer (public header lib/public/codeset.h): what
 * its files share. codesetUtf8.cpp reads and writes UTF-8; codesetBuiltin.cpp
 * holds the built-in converters, codesetIcu.cpp the ICU converters and the
 * flag that turns them on; codeset.cpp holds the conversion entry points,
 * which pick one of the two by that flag.
 *
 * A converter appends its output to a DynBuf and returns FALSE on failure;
 * the caller drops what a failed converter appended.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/public/csTypes.h"

struct DynBuf;

/*
 * As CodeSetDecodeUtf8, but 0 also for an encoded surrogate or a value above
 * U+10FFFF: the sequences the validator refuses, so that counting code points
 * and validating agree.
 */
int CodeSetDecodeScalar(const char *bytes, const char *end, uint32_t *codePoint);

/* Appends the UTF-8 form of one valid code point. */
Bool CodeSetAppendUtf8(DynBuf *db, uint32_t codePoint);

/* The built-in converters' row for the pair of names (see codesetBuiltin.cpp). */
Bool CodeSetBuiltinConvertDb(const char *fromName, const char *buffer, size_t length,
                             const char *toName, unsigned policy, DynBuf *db);

/* UTF-16 in either byte order to UTF-8; an odd length or a lone surrogate fails. */
Bool CodeSetUtf16ToUtf8Db(const char *buffer, size_t length, Bool bigEndian, DynBuf *db);

/* UTF-8 to US-ASCII: other sequences fail (policy 0), become 0x1A (bit 0 set) or are dropped. */
Bool CodeSetUtf8ToAsciiDb(const char *buffer, size_t length, unsigned policy, DynBuf *db);

/* Whether CodeSet_Init found ICU's data file (and CodeSet_DisableIcu has not run since). */
Bool CodeSetIcuInUse(void);

/* Any pair ICU has converters for; a policy other than the three is fatal. */
Bool CodeSetIcuConvertDb(const char *fromName, const char *buffer, size_t length,
                         const char *toName, unsigned policy, DynBuf *db);

/* Whether ICU opens a converter of that name. */
Bool CodeSetIcuHasConverter(const char *name);

/* Whether ICU reads buffer as valid text in the named encoding. */
Bool CodeSetIcuValidate(const char *buffer, size_t length, const char *name);
