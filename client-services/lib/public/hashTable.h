/*
 * HashTable: a chained hash table with a power-of-two bucket count, keyed by
 * strings, case-insensitive strings or pointer-sized integers. An atomic
 * table lets insertions race with each other and with look-ups (the
 * process-wide caches use that); every other operation needs the caller's
 * exclusion.
 *
 *    HashTable *t = HashTable_Alloc(64, HASH_STRING_KEY | HASH_FLAG_COPYKEY, free);
 *    HashTable_Insert(t, "name", Util_SafeStrdup("value"));
 *    void *value;
 *    if (HashTable_Lookup(t, "name", &value)) {}
 *    HashTable_Free(t);  // frees the copied keys, hands each value to free
 *
 * Keys are passed as pointers: the string itself, or an integer cast to one.
 * The free callback receives every value that is deleted, replaced or freed
 * with the table.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "lib/public/csTypes.h"

enum HashTableKeyType {
   HASH_STRING_KEY = 0,  // strcmp
   HASH_ISTRING_KEY = 1, // strcasecmp
   HASH_INT_KEY = 2,     // by value
};

constexpr int HASH_KEY_TYPE_MASK = 7;
constexpr int HASH_FLAG_ATOMIC = 8;   // lock-free insertion
constexpr int HASH_FLAG_COPYKEY = 16; // string keys are copied and freed with their entry

struct HashTable;

typedef void (*HashTableFreeEntryFn)(void *value);
typedef int (*HashTableForEachCallback)(const void *key, void *value, void *clientData);

/* A new table; a bucket count that is not a power of two is fatal. */
HashTable *HashTable_Alloc(uint32_t bucketCount, int flags, HashTableFreeEntryFn freeFn);

/*
 * The table in *slot, allocated and published with a compare-and-swap when
 * empty; a losing thread frees its own and returns the winner's.
 */
HashTable *HashTable_AllocOnce(std::atomic<HashTable *> *slot, uint32_t bucketCount, int flags,
                               HashTableFreeEntryFn freeFn);

/* Frees every entry and the table; NULL does nothing. */
void HashTable_Free(HashTable *table);
void HashTable_Release(HashTable *table);

/* Frees every entry; the table stays, empty. */
void HashTable_Clear(HashTable *table);

/* TRUE and the value (value optional) when the key is present. */
Bool HashTable_Lookup(const HashTable *table, const void *key, void **value);

/* TRUE when inserted; FALSE when the key is present (nothing changes). */
Bool HashTable_Insert(HashTable *table, const void *key, void *value);

/* The value present for the key, or value after inserting it. */
void *HashTable_LookupOrInsert(HashTable *table, const void *key, void *value);

/* FALSE when the key was absent (now inserted); TRUE when its old value was replaced (and freed).
 */
Bool HashTable_ReplaceOrInsert(HashTable *table, const void *key, void *value);

/* TRUE when the key holds expected, which is then replaced by value (and freed). */
Bool HashTable_ReplaceIfEqual(HashTable *table, const void *key, void *expected, void *value);

/* Removes the entry, handing its value to the free callback; FALSE when absent. */
Bool HashTable_Delete(HashTable *table, const void *key);

/* Removes the entry, handing its value to the caller (value optional). */
Bool HashTable_LookupAndDelete(HashTable *table, const void *key, void **value);

uint64_t HashTable_GetNumElements(const HashTable *table);

/* New arrays (the caller frees) in bucket order, then chain order; NULL and 0 when empty. */
void HashTable_GetKeys(const HashTable *table, const void ***keys, size_t *count);
void HashTable_GetValues(const HashTable *table, void ***values, size_t *count);

/* Calls callback on each entry; stops at and returns the first non-zero result, else 0. */
int HashTable_ForEach(const HashTable *table, HashTableForEachCallback callback, void *clientData);
