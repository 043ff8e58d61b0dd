/*
 * errno texts cached for the life of the process. Two lock-free hash tables
 * hold them: one from the errno value to its entry, one from the address of
 * an entry's text back to the entry. Both are created once with a
 * compare-and-swap and filled with lookup-or-insert, so threads racing on
 * one value end with one entry and one text.
 */
#include "lib/public/err.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/public/hashTable.h"
#include "lib/public/str.h"
#include "lib/public/util.h"

namespace {

constexpr uint32_t kCacheBuckets = 2048;
constexpr size_t kTextBytes = 2048;

struct ErrEntry {
   int number;
   char *text;
};

std::atomic<HashTable *> gByNumber{nullptr};
std::atomic<HashTable *> gByAddress{nullptr};

void FreeEntry(void *value);
size_t WholeCharacterLength(const char *text);

} // namespace

const char *
Err_ErrnoToString(int errorNumber)
{
   int savedErrno = errno;
   HashTable *byNumber =
      HashTable_AllocOnce(&gByNumber, kCacheBuckets, HASH_INT_KEY | HASH_FLAG_ATOMIC, FreeEntry);
   HashTable *byAddress =
      HashTable_AllocOnce(&gByAddress, kCacheBuckets, HASH_INT_KEY | HASH_FLAG_ATOMIC, NULL);
   const void *key = reinterpret_cast<const void *>(static_cast<intptr_t>(errorNumber));
   void *found = NULL;

   if (!HashTable_Lookup(byNumber, key, &found)) {
      char text[kTextBytes];
      Err_StrerrorR(errorNumber, text, sizeof text);
      ErrEntry *entry = static_cast<ErrEntry *>(Util_SafeMalloc(sizeof *entry));
      entry->number = errorNumber;
      entry->text = Util_SafeStrndup(text, WholeCharacterLength(text));
      found = HashTable_LookupOrInsert(byNumber, key, entry);
      if (found != entry) {
         FreeEntry(entry);
      }
   }
   ErrEntry *entry = static_cast<ErrEntry *>(found);
   HashTable_LookupOrInsert(byAddress, entry->text, entry);
   errno = savedErrno;
   return entry->text;
}

const char *
Err_LastErrorString(void)
{
   return Err_ErrnoToString(errno);
}

int
Err_StringToErrno(const char *text)
{
   HashTable *byAddress = gByAddress.load(std::memory_order_acquire);
   void *found;

   if (byAddress == NULL || !HashTable_Lookup(byAddress, text, &found)) {
      return -1;
   }
   return static_cast<ErrEntry *>(found)->number;
}

char *
Err_StrerrorR(int errorNumber, char *buffer, size_t size)
{
   /* The GNU form: the text may be the system's own and not in buffer. */
   const char *text = strerror_r(errorNumber, buffer, size);

   if (text == NULL || *text == '\0') {
      Str_Sprintf(buffer, size, "Unknown error %d", errorNumber);
   } else if (text != buffer) {
      Str_Snprintf(buffer, size, "%s", text);
   }
   return buffer;
}

void
Err_DropCaches(void)
{
   HashTable_Free(gByAddress.exchange(nullptr));
   HashTable_Free(gByNumber.exchange(nullptr));
}

namespace {

void
FreeEntry(void *value)
{
   ErrEntry *entry = static_cast<ErrEntry *>(value);

   free(entry->text);
   free(entry);
}

/*
 * The length of text without a last UTF-8 character that is incomplete:
 * back over at most five continuation bytes to the lead byte, which must
 * announce exactly the bytes that follow it.
 */
size_t
WholeCharacterLength(const char *text)
{
   const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
   size_t length = strlen(text);

   if (length == 0 || bytes[length - 1] < 0x80) {
      return length;
   }
   size_t lead = length - 1;
   for (int steps = 0; steps < 5 && lead > 0 && (bytes[lead] & 0xC0) == 0x80; steps++) {
      lead--;
   }
   size_t sequence = length - lead;
   unsigned inverted = ~static_cast<unsigned>(bytes[lead]) & 0xFF;
   size_t announced = inverted == 0 ? 8 : static_cast<size_t>(__builtin_clz(inverted << 24));
   return announced == sequence ? length : lead;
}

} // namespace
