/*
 * The library's chained hash table. Buckets are singly linked lists whose
 * heads are atomic pointers: a new entry is linked in front of the head it
 * read and published with a compare-and-swap in atomic tables, so racing
 * insertions of one key end with one entry and readers always see complete
 * entries. Deletion and replacement are not lock-free.
 */
#include "lib/public/hashTable.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/public/csVerify.h"
#include "lib/public/log.h"
#include "lib/public/util.h"

// Once linked, an entry's key stays fixed, and a replacement swaps only value, which is why value
// is atomic while key is plain. next changes only while the entry is being prepared or when its
// successor is removed.
struct HashTableEntry {
   HashTableEntry *next;
   const void *key;
   std::atomic<void *> value;
};

// bucketCount is a power of two and bits is its base-2 logarithm, so bucketCount - 1 serves as the
// index mask in BucketOf. The key type, flags and freeFn are set at allocation and stay as they
// are, because chains already built depend on them.
struct HashTable {
   uint32_t bucketCount;
   uint32_t bits;
   HashTableKeyType keyType;
   Bool atomic;
   Bool copyKeys;
   HashTableFreeEntryFn freeFn;
   std::atomic<HashTableEntry *> *buckets;
   std::atomic<uint64_t> entryCount;
};

namespace {

uint32_t BucketOf(const HashTable *table, const void *key);
Bool KeysEqual(const HashTable *table, const void *a, const void *b);
HashTableEntry *FindInChain(const HashTable *table, HashTableEntry *head, const void *key);
HashTableEntry *FindEntry(const HashTable *table, const void *key);
HashTableEntry *InsertEntry(HashTable *table, const void *key, void *value, Bool *inserted);
void FreeEntry(HashTable *table, HashTableEntry *entry, Bool freeValue);
Bool RemoveEntry(HashTable *table, const void *key, void **value, Bool freeValue);
void CollectEntries(const HashTable *table, Bool keys, void ***items, size_t *count);

} // namespace

// Clearing the lowest set bit must leave zero for a power of two: 16 & 15 is 0 and passes, while
// 12 & 11 is 8 and panics. Zero is tested separately because it would pass the bit test and has no
// valid __builtin_ctz.
HashTable *
HashTable_Alloc(uint32_t bucketCount, int flags, HashTableFreeEntryFn freeFn)
{
   if (bucketCount == 0 || (bucketCount & (bucketCount - 1)) != 0) {
      Panic("%s only takes powers of 2 \n", "HashTable_Alloc");
   }
   HashTable *table = static_cast<HashTable *>(Util_SafeMalloc(sizeof *table));
   table->bucketCount = bucketCount;
   table->bits = static_cast<uint32_t>(__builtin_ctz(bucketCount));
   table->keyType = static_cast<HashTableKeyType>(flags & HASH_KEY_TYPE_MASK);
   table->atomic = (flags & HASH_FLAG_ATOMIC) != 0;
   // An integer key is the pointer value itself and not the address of a string, so the copy flag
   // is dropped for it; Util_SafeStrdup would otherwise read memory at that number.
   table->copyKeys = (flags & HASH_FLAG_COPYKEY) != 0 && table->keyType != HASH_INT_KEY;
   table->freeFn = freeFn;
   // Zeroed memory gives each bucket a NULL head, which is an empty chain.
   table->buckets = static_cast<std::atomic<HashTableEntry *> *>(
      Util_SafeCalloc(bucketCount, sizeof(std::atomic<HashTableEntry *>)));
   // The table comes from raw allocation, so the counter is constructed in place.
   new (&table->entryCount) std::atomic<uint64_t>(0);
   return table;
}

// Creates the table in slot on first use and returns the same one afterwards. When a table is
// already there, bucketCount, flags and freeFn are ignored, so callers sharing a slot should pass
// the same ones.
HashTable *
HashTable_AllocOnce(std::atomic<HashTable *> *slot, uint32_t bucketCount, int flags,
                    HashTableFreeEntryFn freeFn)
{
   HashTable *existing = slot->load(std::memory_order_acquire);

   if (existing != NULL) {
      return existing;
   }
   HashTable *mine = HashTable_Alloc(bucketCount, flags, freeFn);
   if (slot->compare_exchange_strong(existing, mine, std::memory_order_acq_rel)) {
      return mine;
   }
   // Another thread filled the slot first. The failed exchange wrote that thread's table into
   // existing, so this still empty one is dropped and the winner returned.
   HashTable_Free(mine);
   return existing;
}

void
HashTable_Free(HashTable *table)
{
   if (table == NULL) {
      return;
   }
   HashTable_Clear(table);
   free(table->buckets);
   free(table);
}

void
HashTable_Release(HashTable *table)
{
   HashTable_Free(table);
}

// Detaches each chain from its bucket, then frees its entries and passes their values to freeFn.
// The bucket array remains, so the table can be filled again.
void
HashTable_Clear(HashTable *table)
{
   for (uint32_t i = 0; i < table->bucketCount; i++) {
      HashTableEntry *entry = table->buckets[i].exchange(NULL);
      while (entry != NULL) {
         // next has to be read before FreeEntry releases the entry that holds it.
         HashTableEntry *next = entry->next;
         FreeEntry(table, entry, TRUE);
         entry = next;
      }
   }
   table->entryCount.store(0);
}

// value may be NULL when only the key's presence matters. For a missing key it is left untouched.
Bool
HashTable_Lookup(const HashTable *table, const void *key, void **value)
{
   HashTableEntry *entry = FindEntry(table, key);

   if (entry == NULL) {
      return FALSE;
   }
   if (value != NULL) {
      *value = entry->value.load(std::memory_order_acquire);
   }
   return TRUE;
}

// FALSE means the key was already there: its old value stays, and the passed value is neither
// stored nor given to freeFn, so it remains the caller's.
Bool
HashTable_Insert(HashTable *table, const void *key, void *value)
{
   Bool inserted;

   InsertEntry(table, key, value, &inserted);
   return inserted;
}

// Returns the value the table holds for key afterwards. A result that differs from the argument
// tells the caller that its own value was not stored.
void *
HashTable_LookupOrInsert(HashTable *table, const void *key, void *value)
{
   Bool inserted;
   HashTableEntry *entry = InsertEntry(table, key, value, &inserted);

   return inserted ? value : entry->value.load(std::memory_order_acquire);
}

// TRUE means an older value was replaced, FALSE that the key is new. The entry and its key remain
// in place during a replacement.
Bool
HashTable_ReplaceOrInsert(HashTable *table, const void *key, void *value)
{
   Bool inserted;
   HashTableEntry *entry = InsertEntry(table, key, value, &inserted);

   if (inserted) {
      return FALSE;
   }
   // The exchange hands each old value to exactly one replacing thread, so two racing replacements
   // don't both pass the same one to freeFn.
   void *old = entry->value.exchange(value, std::memory_order_acq_rel);
   if (table->freeFn != NULL) {
      table->freeFn(old);
   }
   return TRUE;
}

// Swaps the value only while it is still the pointer expected; the pointers are compared, not what
// they point to. A missing key gives FALSE and inserts nothing.
Bool
HashTable_ReplaceIfEqual(HashTable *table, const void *key, void *expected, void *value)
{
   HashTableEntry *entry = FindEntry(table, key);

   if (entry == NULL) {
      return FALSE;
   }
   void *old = expected;
   if (!entry->value.compare_exchange_strong(old, value, std::memory_order_acq_rel)) {
      return FALSE;
   }
   if (table->freeFn != NULL) {
      table->freeFn(old);
   }
   return TRUE;
}

Bool
HashTable_Delete(HashTable *table, const void *key)
{
   return RemoveEntry(table, key, NULL, TRUE);
}

// Unlike HashTable_Delete, this bypasses freeFn: the value passes to the caller through value.
Bool
HashTable_LookupAndDelete(HashTable *table, const void *key, void **value)
{
   return RemoveEntry(table, key, value, FALSE);
}

uint64_t
HashTable_GetNumElements(const HashTable *table)
{
   return table->entryCount.load(std::memory_order_relaxed);
}

// The array is new and the caller's to free, but the keys in it are the table's own pointers. With
// copied keys they dangle once their entries are removed.
void
HashTable_GetKeys(const HashTable *table, const void ***keys, size_t *count)
{
   void **collected;

   CollectEntries(table, TRUE, &collected, count);
   *keys = const_cast<const void **>(collected);
}

void
HashTable_GetValues(const HashTable *table, void ***values, size_t *count)
{
   CollectEntries(table, FALSE, values, count);
}

// Stops at the first nonzero callback result and returns it. The callback must not delete the
// entry it is given, since e->next is read after it returns.
int
HashTable_ForEach(const HashTable *table, HashTableForEachCallback callback, void *clientData)
{
   for (uint32_t b = 0; b < table->bucketCount; b++) {
      for (HashTableEntry *e = table->buckets[b].load(); e != NULL; e = e->next) {
         int result = callback(e->key, e->value.load(), clientData);
         if (result != 0) {
            return result;
         }
      }
   }
   return 0;
}

namespace {

// String hashes XOR in each byte and rotate left by 5, then the result is folded to the table's
// width. With 16 buckets, "a" (97) gives 3104, or 0xC20; folding four bits at a time yields 0xC2
// and then 0xE, so bucket 14.
uint32_t
BucketOf(const HashTable *table, const void *key)
{
   uint32_t h = 0;

   switch (table->keyType) {
      case HASH_STRING_KEY:
         for (const unsigned char *p = static_cast<const unsigned char *>(key); *p != '\0'; p++) {
            h ^= *p;
            h = (h << 5) | (h >> 27);
         }
         break;
      case HASH_ISTRING_KEY:
         for (const unsigned char *p = static_cast<const unsigned char *>(key); *p != '\0'; p++) {
            // Lower-casing makes keys that strcasecmp treats as equal land in the same bucket;
            // otherwise KeysEqual would never get to compare them.
            h ^= static_cast<uint32_t>(tolower(*p));
            h = (h << 5) | (h >> 27);
         }
         break;
      case HASH_INT_KEY: {
         uint64_t k = reinterpret_cast<uintptr_t>(key);
         // The upper half is folded in first so that keys differing only there still differ in the
         // 32 bits kept.
         h = static_cast<uint32_t>((k ^ (k >> 32)) * 48271);
         break;
      }
      default:
         NOT_REACHED();
   }
   uint32_t mask = table->bucketCount - 1;
   // With one bucket the shift would be by 0 and the mask 0, so the loop below would never shrink
   // h.
   if (table->bits == 0) {
      return 0;
   }
   while (h > mask) {
      h = (h >> table->bits) ^ (h & mask);
   }
   return h;
}

Bool
KeysEqual(const HashTable *table, const void *a, const void *b)
{
   switch (table->keyType) {
      case HASH_STRING_KEY:
         return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
      case HASH_ISTRING_KEY:
         return strcasecmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
      case HASH_INT_KEY:
         return a == b;
   }
   NOT_REACHED();
}

// Takes the head as an argument so that InsertEntry searches the same chain snapshot its
// compare-and-swap later checks.
HashTableEntry *
FindInChain(const HashTable *table, HashTableEntry *head, const void *key)
{
   for (HashTableEntry *e = head; e != NULL; e = e->next) {
      if (KeysEqual(table, e->key, key)) {
         return e;
      }
   }
   return NULL;
}

HashTableEntry *
FindEntry(const HashTable *table, const void *key)
{
   uint32_t bucket = BucketOf(table, key);

   return FindInChain(table, table->buckets[bucket].load(std::memory_order_acquire), key);
}

/*
 * The entry of key: the one present (*inserted FALSE), or a new one holding
 * value, linked in front of its bucket (*inserted TRUE). In atomic tables a
 * head that changed since it was read sends the search round again with the
 * entry already prepared.
 */
HashTableEntry *
InsertEntry(HashTable *table, const void *key, void *value, Bool *inserted)
{
   std::atomic<HashTableEntry *> *head = &table->buckets[BucketOf(table, key)];
   HashTableEntry *prepared = NULL;

   for (;;) {
      HashTableEntry *first = head->load(std::memory_order_acquire);
      HashTableEntry *found = FindInChain(table, first, key);
      if (found != NULL) {
         // A racing insertion of this key won after the entry was prepared. The entry was never
         // linked, so it is freed here, but its value still belongs to the caller.
         if (prepared != NULL) {
            FreeEntry(table, prepared, FALSE);
         }
         *inserted = FALSE;
         return found;
      }
      if (prepared == NULL) {
         prepared = static_cast<HashTableEntry *>(Util_SafeMalloc(sizeof *prepared));
         prepared->key = table->copyKeys ? Util_SafeStrdup(static_cast<const char *>(key)) : key;
         new (&prepared->value) std::atomic<void *>(value);
      }
      // next must be set before publication, because a reader may follow it as soon as the head
      // points here.
      prepared->next = first;
      // Without the atomic flag the head is simply overwritten, so callers must serialize
      // insertions themselves.
      if (!table->atomic) {
         head->store(prepared, std::memory_order_release);
         break;
      }
      // Success means the head is still the one searched, so no other insertion has put the key in
      // front meanwhile. The weak form may also fail without a change, which costs just another
      // round.
      if (head->compare_exchange_weak(first, prepared, std::memory_order_acq_rel)) {
         break;
      }
   }
   table->entryCount.fetch_add(1, std::memory_order_relaxed);
   *inserted = TRUE;
   return prepared;
}

// Does not unlink: the entry must already be out of its chain, or never have been in one.
// freeValue FALSE leaves the value to whoever holds it.
void
FreeEntry(HashTable *table, HashTableEntry *entry, Bool freeValue)
{
   if (freeValue && table->freeFn != NULL) {
      table->freeFn(entry->value.load());
   }
   if (table->copyKeys) {
      free(const_cast<void *>(entry->key));
   }
   free(entry);
}

Bool
RemoveEntry(HashTable *table, const void *key, void **value, Bool freeValue)
{
   std::atomic<HashTableEntry *> *link = &table->buckets[BucketOf(table, key)];

   for (HashTableEntry *e = link->load(); e != NULL; e = e->next) {
      if (KeysEqual(table, e->key, key)) {
         /* Re-link around e; the bucket head is atomic, inner links are plain. */
         HashTableEntry *first = link->load();
         if (first == e) {
            link->store(e->next);
         } else {
            HashTableEntry *before = first;
            // Chains are singly linked, so the predecessor is found by walking again from the
            // head. The walk ends because e was just found in this chain.
            while (before->next != e) {
               before = before->next;
            }
            before->next = e->next;
         }
         // The value must be taken out before FreeEntry releases the entry.
         if (value != NULL) {
            *value = e->value.load();
         }
         table->entryCount.fetch_sub(1, std::memory_order_relaxed);
         FreeEntry(table, e, freeValue);
         return TRUE;
      }
   }
   return FALSE;
}

/* A new array of every key (or value) in bucket then chain order; NULL and 0 when empty. */
void
CollectEntries(const HashTable *table, Bool keys, void ***items, size_t *count)
{
   size_t n = static_cast<size_t>(HashTable_GetNumElements(table));
   size_t i = 0;

   *items = NULL;
   *count = 0;
   if (n == 0) {
      return;
   }
   *items = static_cast<void **>(Util_SafeMalloc(n * sizeof **items));
   for (uint32_t b = 0; b < table->bucketCount; b++) {
      // Insertions link an entry before counting it, so a chain may hold more than n entries; the
      // bound on i keeps the copy inside the array.
      for (HashTableEntry *e = table->buckets[b].load(); e != NULL && i < n; e = e->next) {
         (*items)[i++] = keys ? const_cast<void *>(e->key) : e->value.load();
      }
   }
   *count = i;
}

} // namespace
