/*
 * Checksums, dumps, throttling, versions and derived file names of the
 * user layer. The folds take the buffer as little-endian 32-bit words,
 * eight at a time where the length allows, with the bytes after the last
 * whole word folded in at the low positions.
 */
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/public/file.h"
#include "lib/public/log.h"
#include "lib/public/random.h"
#include "lib/public/str.h"
#include "lib/public/util.h"
#include "lib/public/utilUser.h"

// Computes folds, hashes and a CRC over byte buffers, writes hex dumps, compares versions and
// derives file names. The vector fold builds on the plain one and rotates each part's result to
// where its bytes lie in the whole. The CRC table is the only state kept between calls: it is
// built on first use and shared by all threads. The dumps write into the caller's buffer and
// report whether everything fitted, while a derived file name is allocated and belongs to the
// caller.
static uint32_t
UtilLoadWord(const uint8_t *p)
{
   return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// XORs the words in three passes: blocks of eight, single words, then leftover bytes. XOR doesn't
// depend on order, so the block size has no effect on the result. A length below 1 gives 0.
uint32_t
Util_XorFold(const void *bytes, int32_t length)
{
   const uint8_t *p = (const uint8_t *)bytes;
   uint32_t result = 0;
   int32_t words;

   if (length < 1) {
      return 0;
   }
   words = length / 4;
   int32_t i = 0;
   for (; i + 8 <= words; i += 8) {
      const uint8_t *w = p + 4 * i;

      result ^= UtilLoadWord(w) ^ UtilLoadWord(w + 4) ^ UtilLoadWord(w + 8) ^ UtilLoadWord(w + 12) ^
                UtilLoadWord(w + 16) ^ UtilLoadWord(w + 20) ^ UtilLoadWord(w + 24) ^
                UtilLoadWord(w + 28);
   }
   for (; i < words; i++) {
      result ^= UtilLoadWord(p + 4 * i);
   }
   // At most three bytes are left; byte k goes to bits 8k and up, as if the last word were padded
   // with zeros.
   for (int32_t k = 0; k < length % 4; k++) {
      result ^= (uint32_t)p[4 * words + k] << (8 * k);
   }
   return result;
}

// Gives the same value as folding the joined parts in one buffer, without copying them together.
// An empty vector gives 0.
uint32_t
Util_XorFoldVector(const UtilVectorElement *elements, int32_t count)
{
   uint32_t result = 0;
   uint32_t offset = 0;

   for (int32_t i = 0; i < count; i++) {
      uint32_t fold = Util_XorFold(elements[i].bytes, elements[i].length);
      // Only the offset modulo 4 decides a byte's place in its word, so a part starting at byte 33
      // is rotated by 8 bits. Wrapping of the unsigned offset doesn't matter, as 2^32 is a
      // multiple of 32.
      uint32_t shift = (8 * offset) % 32;

      // A shift of 0 is handled apart because shifting a 32-bit value by 32 is undefined.
      result ^= shift == 0 ? fold : (fold << shift | fold >> (32 - shift));
      // A part without bytes folds to 0 and must not move the parts after it.
      if (elements[i].length > 0) {
         offset += (uint32_t)elements[i].length;
      }
   }
   return result;
}

// The length is in bytes but the last word is folded whole, so the array must hold the length
// rounded up to four.
uint32_t
Util_XorFoldWords(const uint32_t *words, int32_t length)
{
   uint32_t result = 0;

   if (length < 1) {
      return 0;
   }
   for (int32_t i = 0; i < (length + 3) / 4; i++) {
      result ^= words[i];
   }
   return result;
}

uint32_t
Util_HashString(const char *text)
{
   uint32_t hash = 5381;

   for (const char *p = text; *p != '\0'; p++) {
      // The cast through signed char fixes the result on platforms where char is unsigned: the
      // byte 0xFF adds -1, not 255.
      hash = hash * 33 + (uint32_t)(int32_t)(signed char)*p;
   }
   return hash;
}

// Holds NULL until the first CRC; once a table is published it stays for the life of the process.
static std::atomic<uint32_t *> utilCrcTable{NULL};

static const uint32_t *
UtilCrcTable(void)
{
   uint32_t *table = utilCrcTable.load();

   if (table == NULL) {
      uint32_t *fresh = (uint32_t *)Util_SafeMalloc(256 * sizeof *fresh);

      for (uint32_t n = 0; n < 256; n++) {
         uint32_t c = n;

         for (int k = 0; k < 8; k++) {
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
         }
         fresh[n] = c;
      }
      // Several threads may build a table at once, but one gets published. On failure the exchange
      // loads the winner's pointer into table, so the loser frees its own copy and returns the
      // shared one.
      if (utilCrcTable.compare_exchange_strong(table, fresh)) {
         table = fresh;
      } else {
         free(fresh);
      }
   }
   return table;
}

uint32_t
Util_Crc32(const void *bytes, int32_t length)
{
   const uint8_t *p = (const uint8_t *)bytes;
   const uint32_t *table;
   uint32_t crc = 0xFFFFFFFFu;

   if (length < 1) {
      return 0;
   }
   table = UtilCrcTable();
   for (int32_t i = 0; i < length; i++) {
      crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
   }
   return crc ^ 0xFFFFFFFFu;
}

uint32_t
Util_RandomMinStd(uint32_t state)
{
   return Random_MinStdNext(state);
}

Bool
Util_ThrottleCount(uint32_t count)
{
   if (count < 100) {
      return TRUE;
   }
   if (count < 10000) {
      return count % 100 == 0;
   }
   if (count < 1000000) {
      return count % 10000 == 0;
   }
   return count % 1000000 == 0;
}

Bool
Util_HexDump(char *out, size_t size, const void *bytes, size_t count, char separator)
{
   static const char digits[] = "0123456789ABCDEF";
   const uint8_t *p = (const uint8_t *)bytes;
   size_t fit;
   size_t n;
   char *q = out;

   if (size == 0) {
      return FALSE;
   }
   // With a separator, the slot after the last byte's separator-sized third becomes the
   // terminator, so size / 3 bytes fit; without one, a character is set aside first. A size of 5
   // fits one byte with a separator and two without.
   fit = separator != 0 ? size / 3 : (size - 1) / 2;
   n = count < fit ? count : fit;
   for (size_t i = 0; i < n; i++) {
      *q++ = digits[p[i] >> 4];
      *q++ = digits[p[i] & 0xF];
      if (separator != 0) {
         *q++ = separator;
      }
   }
   // Steps back onto the last separator so that the terminator replaces it.
   if (separator != 0 && n > 0) {
      q--;
   }
   *q = '\0';
   return n == count;
}

Bool
Util_HexDumpSpaced(char *out, size_t size, const void *bytes, size_t count)
{
   return Util_HexDump(out, size, bytes, count, ' ');
}

// Ends the process without running exit handlers or flushing stdio buffers, unlike
// Util_ExitProcess.
void
Util_ExitNow(int status)
{
   _exit(status);
}

void
Util_ExitProcess(int status)
{
   exit(status);
}

/* Up to five numbers; a text without a leading number is version 1. */
static void
UtilParseVersion(const char *text, int numbers[5])
{
   // sscanf leaves the numbers it doesn't reach untouched, so the zeros make "2" equal to "2.0.0".
   memset(numbers, 0, 5 * sizeof numbers[0]);
   if (sscanf(text, "%d.%d.%d.%d.%d", &numbers[0], &numbers[1], &numbers[2], &numbers[3],
              &numbers[4]) < 1) {
      numbers[0] = 1;
   }
}

int
Util_CompareVersions(const char *a, const char *b)
{
   int first[5];
   int second[5];

   UtilParseVersion(a, first);
   UtilParseVersion(b, second);
   for (int i = 0; i < 5; i++) {
      if (first[i] != second[i]) {
         return first[i] < second[i] ? -1 : 1;
      }
   }
   return 0;
}

Bool
Util_IsRoot(void)
{
   return geteuid() == 0;
}

// With a name, replaces the path's last part and adds the extension if given; with only an
// extension, swaps the one the path has. The caller frees the result, which is NULL when both are
// missing or the path is.
char *
Util_DeriveFileName(const char *path, const char *name, const char *extension)
{
   char *dir;
   char *base;
   char *result;
   Bool bare;

   if (path == NULL || (name == NULL && extension == NULL)) {
      Warning("invalid use of function\n");
      return NULL;
   }
   File_GetPathName(path, &dir, &base);
   bare = dir[0] == '\0' || strcmp(dir, ".") == 0;

   if (name != NULL) {
      // An absolute name stands on its own, and a path without a directory adds none, so "b.txt"
      // with "c" and "d" gives "c.d".
      if (name[0] == '/' || bare) {
         result = extension != NULL ? Str_SafeAsprintf(NULL, "%s.%s", name, extension)
                                    : Util_SafeStrdup(name);
      } else if (extension != NULL) {
         result = Str_SafeAsprintf(NULL, "%s%s%s.%s", dir, "/", name, extension);
      } else {
         result = Str_SafeAsprintf(NULL, "%s%s%s", dir, "/", name);
      }
   } else {
      // Only the last dot counts: base "a.tar.gz" with extension "log" becomes "a.tar.log". The
      // extension can't be NULL here, since the check at the top requires it when there is no
      // name.
      char *dot = strrchr(base, '.');

      if (dot != NULL) {
         *dot = '\0';
      }
      result = bare ? Str_SafeAsprintf(NULL, "%s.%s", base, extension)
                    : Str_SafeAsprintf(NULL, "%s%s%s.%s", dir, "/", base, extension);
   }
   free(dir);
   free(base);
   return result;
}
