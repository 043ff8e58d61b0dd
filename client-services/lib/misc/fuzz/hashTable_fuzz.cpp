/*
 * Fuzz target of the hash table: a run of operations from the input on one
 * table (its bucket count, key type and flags chosen by the input), each
 * held against a std::map of what the table must hold. Keys that are equal
 * for the table's key type (the same string, the same string in another
 * case, the same integer) must find one entry, and the free callback must
 * see every value that leaves the table exactly once.
 */
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "lib/fuzz/fuzzInput.h"
#include "lib/public/hashTable.h"

namespace {

/* Values are small numbers cast to pointers; freeing one records it. */
std::multiset<uintptr_t> gFreed;

void
FreeValue(void *value)
{
   // A multiset keeps a second copy when the same value is freed twice, so the extra one is still
   // there at the final check.
   gFreed.insert(reinterpret_cast<uintptr_t>(value));
}

void
Require(bool condition, const char *what)
{
   if (!condition) {
      fprintf(stderr, "hash table check failed: %s\n", what);
      abort();
   }
}

// Drives the table and model_ side by side: each step applies one operation to both and compares
// the outcomes. Values that leave the table are ticked off in gFreed, and the destructor checks
// that none is left over.
class Run {
 public:
   Run(FuzzInput &in) : in_(in)
   {
      // From 2^0 = 1 to 2^10 = 1024 buckets; with a single bucket, all keys share it.
      bits_ = static_cast<uint32_t>(in.Below(11));
      // The number goes into the flags as it is, so this relies on the key types being 0, 1 and 2.
      keyType_ = static_cast<int>(in.Below(3));
      copyKeys_ = in.Flag();
      int flags =
         keyType_ | (in.Flag() ? HASH_FLAG_ATOMIC : 0) | (copyKeys_ ? HASH_FLAG_COPYKEY : 0);
      withFree_ = in.Flag();
      table_ = HashTable_Alloc(uint32_t{1} << bits_, flags, withFree_ ? FreeValue : NULL);
      // The set is global and one process runs many inputs, so each run has to start with it
      // empty.
      gFreed.clear();
   }

   ~Run()
   {
      // The table goes first, so that its remaining values reach gFreed before they are ticked
      // off. The body also runs before keys_ is destroyed, whose texts the table may still point
      // to.
      HashTable_Free(table_);
      if (withFree_) {
         for (auto &[key, value] : model_) {
            Freed(value);
         }
      }
      Require(gFreed.empty(), "only values that left the table were freed");
   }

   void
   Step()
   {
      const void *key = NextKey();
      std::string name = ModelKey(key);
      auto found = model_.find(name);
      // A new number each step, starting at 1, so a value is never NULL and tells which step
      // stored it.
      uintptr_t value = ++values_;
      void *got = NULL;

      switch (in_.Below(10)) {
         case 0: {
            Bool inserted = HashTable_Insert(table_, key, Value(value));
            // A refused value must not be freed: nothing ticks it off here, so a callback for it
            // would show up in the destructor.
            Require(inserted == (found == model_.end()),
                    "an insertion succeeds for a new key only");
            if (inserted) {
               model_[name] = value;
            }
            break;
         }
         case 1: {
            Bool present = HashTable_Lookup(table_, key, &got);
            Require(present == (found != model_.end()), "a look-up finds the keys inserted");
            Require(!present || got == Value(found->second), "a look-up finds the value");
            break;
         }
         case 2: {
            got = HashTable_LookupOrInsert(table_, key, Value(value));
            if (found == model_.end()) {
               Require(got == Value(value), "a new key takes the value given");
               model_[name] = value;
            } else {
               Require(got == Value(found->second), "a present key keeps its value");
            }
            break;
         }
         case 3: {
            Bool replaced = HashTable_ReplaceOrInsert(table_, key, Value(value));
            Require(replaced == (found != model_.end()), "a replacement tells the key was there");
            if (replaced) {
               // Must come before the assignment below, which overwrites the entry that found
               // points to.
               Freed(found->second);
            }
            model_[name] = value;
            break;
         }
         case 4: {
            // The wrong guess, value - 1, is the number of the step before, which may be just what
            // this key holds. If step 4 stored 4 here, step 5 guesses 4 and the replacement is
            // due, so the next lines compare values instead of relying on the flag.
            uintptr_t expected = found != model_.end() && in_.Flag() ? found->second : value - 1;
            Bool replaced = HashTable_ReplaceIfEqual(table_, key, Value(expected), Value(value));
            bool should = found != model_.end() && found->second == expected;
            Require(replaced == should, "a conditional replacement needs the expected value");
            if (should) {
               Freed(expected);
               model_[name] = value;
            }
            break;
         }
         case 5: {
            Bool deleted = HashTable_Delete(table_, key);
            Require(deleted == (found != model_.end()), "a deletion finds the keys inserted");
            if (deleted) {
               // The value is read before the erase, which invalidates found.
               Freed(found->second);
               model_.erase(found);
            }
            break;
         }
         case 6: {
            Bool deleted = HashTable_LookupAndDelete(table_, key, &got);
            Require(deleted == (found != model_.end()), "a deletion finds the keys inserted");
            if (deleted) {
               Require(got == Value(found->second), "a deletion hands back the value");
               // The value is handed back to the caller, not freed, so there is no Freed call; a
               // callback run for it would fail the final check.
               model_.erase(found);
            }
            break;
         }
         case 7:
            CheckWhole();
            break;
         case 8:
            // Only one in eight of these draws clears the table, which lets entries build up
            // between clearings.
            if (in_.Below(8) == 0) {
               HashTable_Clear(table_);
               if (withFree_) {
                  for (auto &[k, v] : model_) {
                     Freed(v);
                  }
               }
               model_.clear();
            }
            break;
         default:
            CheckForEach();
            break;
      }
      Require(HashTable_GetNumElements(table_) == model_.size(), "the count follows the entries");
   }

 private:
   static void *
   Value(uintptr_t value)
   {
      return reinterpret_cast<void *>(value);
   }

   void
   Freed(uintptr_t value)
   {
      // Without a callback nothing is ever recorded, and the search below would fail for every
      // value.
      if (!withFree_) {
         return;
      }
      auto it = gFreed.find(value);
      Require(it != gFreed.end(), "every value that left the table was freed");
      // Erasing through the iterator removes one copy only; erasing by value would also hide a
      // second free.
      gFreed.erase(it);
   }

   /* A key from a small set (so that keys repeat), perhaps in another case. */
   const void *
   NextKey()
   {
      if (keyType_ == HASH_INT_KEY) {
         uint64_t choice = in_.Below(4);
         // Either a whole word or a number below 64 shifted by 16, 32 or 48 bits: choice 1 with 5
         // gives 5 * 65536 = 327680. The shifted keys differ only in their higher bits.
         uintptr_t key = choice == 0 ? static_cast<uintptr_t>(in_.Word())
                                     : static_cast<uintptr_t>(in_.Below(64)) << (16 * choice);
         return reinterpret_cast<const void *>(key);
      }
      // Three times in four the key is one letter from 'a' to 'h', so that steps often meet a key
      // already present.
      std::string text = in_.Below(4) == 0 ? in_.Text() : std::string(1, 'a' + in_.Below(8));
      if (in_.Flag()) {
         for (char &c : text) {
            c = static_cast<char>(in_.Flag() ? toupper(static_cast<unsigned char>(c))
                                             : tolower(static_cast<unsigned char>(c)));
         }
      }
      /* Without copied keys the table keeps the pointer: the text must outlive it. */
      keys_.push_back(text);
      // The pointer stays good while more keys are added, because a deque's push_back does not
      // move its elements; a vector could move them.
      return keys_.back().c_str();
   }

   /* The key as the model compares it: equal keys give equal texts. */
   std::string
   ModelKey(const void *key) const
   {
      if (keyType_ == HASH_INT_KEY) {
         return std::to_string(reinterpret_cast<uintptr_t>(key));
      }
      std::string text = static_cast<const char *>(key);
      if (keyType_ == HASH_ISTRING_KEY) {
         for (char &c : text) {
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
         }
      }
      return text;
   }

   void
   CheckWhole()
   {
      const void **keys = NULL;
      void **values = NULL;
      // A non-zero start, so that a call which leaves the count unset is not taken for an empty
      // table.
      size_t keyCount = 99;
      size_t valueCount = 99;

      HashTable_GetKeys(table_, &keys, &keyCount);
      HashTable_GetValues(table_, &values, &valueCount);
      Require(keyCount == model_.size() && valueCount == model_.size(), "every entry is listed");
      Require((keys == NULL) == model_.empty(), "an empty table lists nothing");
      std::map<std::string, uintptr_t> listed;
      for (size_t i = 0; i < keyCount; i++) {
         // The two arrays are paired by index, so a different order in either would give a key the
         // wrong value in the comparison below.
         Require(listed.emplace(ModelKey(keys[i]), reinterpret_cast<uintptr_t>(values[i])).second,
                 "no key is listed twice");
      }
      Require(listed == model_, "keys and values are listed in the same order");
      // Only the arrays are released; the keys they point to are still used by the table.
      free(keys);
      free(values);
   }

   struct Visit {
      Run *run;
      size_t seen;
      size_t stopAt;
      std::map<std::string, uintptr_t> visited;
   };

   static int
   Visited(const void *key, void *value, void *data)
   {
      Visit *visit = static_cast<Visit *>(data);
      visit->visited.emplace(visit->run->ModelKey(key), reinterpret_cast<uintptr_t>(value));
      // Counts the entry before comparing, so a stopAt of 1 stops at the first entry and 0 never
      // stops.
      return ++visit->seen == visit->stopAt ? 7 : 0;
   }

   void
   CheckForEach()
   {
      // Draws from 0 to the entry count plus one. With 3 entries, 1 to 3 stop the walk early or at
      // the last entry, while 0 and 4 let it run through and return 0.
      Visit visit{this, 0, static_cast<size_t>(in_.Below(model_.size() + 2)), {}};
      int result = HashTable_ForEach(table_, Visited, &visit);
      bool stopped = visit.stopAt >= 1 && visit.stopAt <= model_.size();

      Require(result == (stopped ? 7 : 0), "a walk returns the first non-zero result");
      Require(visit.seen == (stopped ? visit.stopAt : model_.size()),
              "a walk stops where it is told");
      for (auto &[key, value] : visit.visited) {
         auto it = model_.find(key);
         Require(it != model_.end() && it->second == value, "a walk visits the entries");
      }
   }

   FuzzInput &in_;
   uint32_t bits_;
   int keyType_;
   bool copyKeys_;
   bool withFree_;
   HashTable *table_;
   std::map<std::string, uintptr_t> model_;
   std::deque<std::string> keys_;
   uintptr_t values_ = 0;
};

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzInput in(data, size);
   // Declared after in, which it refers to and so must not outlive. Its constructor takes the
   // first choices, and its destructor makes the last checks on return.
   Run run(in);

   for (int steps = 0; steps < 400 && !in.Empty(); steps++) {
      run.Step();
   }
   return 0;
}
