/*
 * HashTable: key types, the insert/replace/delete contracts and the free
 * callback, iteration order and early stop, and racing atomic insertions.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/public/hashTable.h"
#include "testing/RunInChild.h"

using zv::testing::ChildOutcome;
using zv::testing::RunInChild;

namespace {

// Values handed to the free callback, in call order. It is global because the callback receives
// nothing but the value, so a test that uses it must clear it first.
std::vector<std::string> gFreed;

// Records the value without freeing it, since the tests store string literals.
void
RecordFree(void *value)
{
   gFreed.push_back(static_cast<const char *>(value));
}

// Tables with HASH_INT_KEY take the number itself in the pointer argument; the pointer is not
// meant to be followed.
const void *
IntKey(uintptr_t k)
{
   return reinterpret_cast<const void *>(k);
}

TEST(HashTable, BucketCountMustBeAPowerOfTwo)
{
   // The refusal ends the process, so it is provoked in a child. A single bucket is a valid power
   // of two, and freeing NULL is allowed.
   ChildOutcome outcome = RunInChild([] { HashTable_Alloc(100, HASH_STRING_KEY, NULL); });
   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(outcome.output,
               ::testing::EndsWith("Panic: HashTable_Alloc only takes powers of 2 \n"));
   HashTable_Free(HashTable_Alloc(1, HASH_STRING_KEY, NULL));
   HashTable_Free(NULL);
}

TEST(HashTable, InsertKeepsReplaceFrees)
{
   gFreed.clear();
   HashTable *t = HashTable_Alloc(16, HASH_STRING_KEY | HASH_FLAG_COPYKEY, RecordFree);
   std::string key = "alpha";
   EXPECT_TRUE(HashTable_Insert(t, key.c_str(), const_cast<char *>("one")));
   key[0] = 'X'; /* the table kept its own copy */
   // Inserting under an existing key returns FALSE, keeps the old value and does not pass the
   // refused one to the callback; the caller still owns it.
   EXPECT_FALSE(HashTable_Insert(t, "alpha", const_cast<char *>("two")));
   void *value = NULL;
   ASSERT_TRUE(HashTable_Lookup(t, "alpha", &value));
   EXPECT_STREQ(static_cast<char *>(value), "one");
   EXPECT_FALSE(HashTable_Lookup(t, "Xlpha", NULL));

   // The result tells the two outcomes apart: TRUE means an old value was replaced and freed,
   // FALSE means the key was new and has been inserted.
   EXPECT_TRUE(HashTable_ReplaceOrInsert(t, "alpha", const_cast<char *>("three")));
   EXPECT_THAT(gFreed, ::testing::ElementsAre("one"));
   EXPECT_FALSE(HashTable_ReplaceOrInsert(t, "beta", const_cast<char *>("b")));

   // The value is swapped only if the expected old one matches. On a mismatch nothing is stored
   // and the callback does not run, so "three" is freed only by the second call.
   EXPECT_FALSE(
      HashTable_ReplaceIfEqual(t, "alpha", const_cast<char *>("nope"), const_cast<char *>("four")));
   HashTable_Lookup(t, "alpha", &value);
   EXPECT_TRUE(HashTable_ReplaceIfEqual(t, "alpha", value, const_cast<char *>("four")));
   EXPECT_THAT(gFreed, ::testing::ElementsAre("one", "three"));

   // Returns the value that is in the table afterwards: the existing "four" for a known key, the
   // given "g" for a new one.
   EXPECT_STREQ(static_cast<char *>(HashTable_LookupOrInsert(t, "alpha", const_cast<char *>("x"))),
                "four");
   EXPECT_STREQ(static_cast<char *>(HashTable_LookupOrInsert(t, "gamma", const_cast<char *>("g"))),
                "g");
   EXPECT_EQ(HashTable_GetNumElements(t), 3u);

   void *taken = NULL;
   // The value passes to the caller without the callback, which is why "g" is missing from gFreed,
   // while HashTable_Delete does free "b".
   EXPECT_TRUE(HashTable_LookupAndDelete(t, "gamma", &taken));
   EXPECT_STREQ(static_cast<char *>(taken), "g");
   EXPECT_TRUE(HashTable_Delete(t, "beta"));
   EXPECT_FALSE(HashTable_Delete(t, "beta"));
   EXPECT_THAT(gFreed, ::testing::ElementsAre("one", "three", "b"));
   EXPECT_EQ(HashTable_GetNumElements(t), 1u);

   // Freeing the table runs the callback for the entries still in it, here only "four".
   HashTable_Free(t);
   EXPECT_THAT(gFreed, ::testing::ElementsAre("one", "three", "b", "four"));
}

TEST(HashTable, CaseInsensitiveKeysAreOneKey)
{
   HashTable *t = HashTable_Alloc(256, HASH_ISTRING_KEY, NULL);
   EXPECT_TRUE(HashTable_Insert(t, "Content-Type", const_cast<char *>("a")));
   EXPECT_FALSE(HashTable_Insert(t, "CONTENT-TYPE", const_cast<char *>("b")));
   EXPECT_TRUE(HashTable_Lookup(t, "content-type", NULL));
   // Clearing removes the entries but keeps the table usable; it still has to be freed.
   HashTable_Clear(t);
   EXPECT_EQ(HashTable_GetNumElements(t), 0u);
   EXPECT_FALSE(HashTable_Lookup(t, "content-type", NULL));
   HashTable_Free(t);
}

TEST(HashTable, ChainsInOneBucket)
{
   /* One bucket: every key shares a chain, so deletion from its middle is exercised. */
   HashTable *t = HashTable_Alloc(1, HASH_INT_KEY, NULL);
   for (uintptr_t k = 1; k <= 5; k++) {
      EXPECT_TRUE(HashTable_Insert(t, IntKey(k), reinterpret_cast<void *>(k * 10)));
   }
   // The chain is 5, 4, 3, 2, 1, so removing 3 has to link 4 to 2 without losing the rest.
   EXPECT_TRUE(HashTable_Delete(t, IntKey(3)));
   const void **keys;
   size_t count;
   HashTable_GetKeys(t, &keys, &count);
   ASSERT_EQ(count, 4u);
   std::vector<uintptr_t> seen;
   for (size_t i = 0; i < count; i++) {
      seen.push_back(reinterpret_cast<uintptr_t>(keys[i]));
   }
   // The caller frees the returned array.
   free(keys);
   EXPECT_THAT(seen, ::testing::ElementsAre(5, 4, 2, 1)); /* newest first in a chain */

   void **values;
   HashTable_GetValues(t, &values, &count);
   ASSERT_EQ(count, 4u);
   // Values come in the same chain order as the keys, so the first belongs to key 5: 5 * 10 = 50.
   EXPECT_EQ(reinterpret_cast<uintptr_t>(values[0]), 50u);
   free(values);

   // An empty table yields a NULL array and a count of 0, so there is nothing to free.
   HashTable *empty = HashTable_Alloc(8, HASH_INT_KEY, NULL);
   HashTable_GetKeys(empty, &keys, &count);
   EXPECT_EQ(keys, nullptr);
   EXPECT_EQ(count, 0u);
   HashTable_Free(empty);
   HashTable_Free(t);
}

TEST(HashTable, ForEachStopsAtTheFirstNonZero)
{
   HashTable *t = HashTable_Alloc(4, HASH_INT_KEY, NULL);
   // Key 0 and NULL values are ordinary entries and count as visits.
   for (uintptr_t k = 0; k < 8; k++) {
      HashTable_Insert(t, IntKey(k), NULL);
   }
   int visits = 0;
   // The callback returns 7 on its second visit. That ends the walk and becomes the result, so the
   // counter stops at 2 of 8 entries.
   int result = HashTable_ForEach(
      t,
      [](const void *, void *, void *data) -> int {
         int *n = static_cast<int *>(data);
         return ++*n == 2 ? 7 : 0;
      },
      &visits);
   EXPECT_EQ(result, 7);
   EXPECT_EQ(visits, 2);
   visits = 0;
   // A callback that keeps returning 0 sees all 8 entries, and the walk itself then returns 0.
   EXPECT_EQ(HashTable_ForEach(
                t,
                [](const void *, void *, void *data) -> int {
                   ++*static_cast<int *>(data);
                   return 0;
                },
                &visits),
             0);
   EXPECT_EQ(visits, 8);
   HashTable_Free(t);
}

// Eight threads race twice: first to create the table in one slot, then to insert the same 500
// keys.
TEST(HashTable, RacingAtomicInsertionsKeepOneEntryPerKey)
{
   std::atomic<HashTable *> slot{nullptr};
   constexpr int kThreads = 8;
   constexpr uintptr_t kKeys = 500;
   std::vector<std::thread> threads;
   std::vector<HashTable *> tables(kThreads);
   std::atomic<int> insertedCount{0};
   for (int i = 0; i < kThreads; i++) {
      threads.emplace_back([&, i] {
         // Threads that lose the race to create the table must get the winner's table, which the
         // comparison with the slot checks after the join.
         HashTable *t = HashTable_AllocOnce(&slot, 64, HASH_INT_KEY | HASH_FLAG_ATOMIC, NULL);
         tables[i] = t;
         for (uintptr_t k = 1; k <= kKeys; k++) {
            // Of the eight threads offering a key, one gets TRUE, so 4000 attempts must count 500
            // insertions.
            if (HashTable_Insert(t, IntKey(k), reinterpret_cast<void *>(k))) {
               insertedCount++;
            }
            void *value = NULL;
            // A thread whose insertion was refused must already find the winner's entry with its
            // value set.
            EXPECT_TRUE(HashTable_Lookup(t, IntKey(k), &value));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(value), k);
         }
      });
   }
   for (auto &thread : threads) {
      thread.join();
   }
   for (HashTable *t : tables) {
      EXPECT_EQ(t, slot.load());
   }
   EXPECT_EQ(insertedCount.load(), static_cast<int>(kKeys));
   EXPECT_EQ(HashTable_GetNumElements(slot.load()), kKeys);
   HashTable_Free(slot.load());
}

} // namespace
