/*
 * Typed entries of a dictionary: text converted on first typed use, the
 * messages for texts that do not convert, recorded defaults, sets that do
 * and do not mark the dictionary modified, removal and enumeration, string
 * reads of names another caller typed, and tables of many entries.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/dict/dictionaryInt.h"
#include "lib/public/dictionary.h"
#include "lib/public/hashTable.h"
#include "testing/TakeCString.h"

using zv::testing::TakeCString;

namespace {

/* A dictionary with one untyped value, as a file would give it. */
Dictionary *
WithText(const char *name, const char *text)
{
   // The text goes between the quotes as it stands, so it must not hold a quote, and a "|" in it
   // would be read as an escape. The caller frees the dictionary.
   Dictionary *dict = Dictionary_Create();
   std::string line = std::string(name) + " = \"" + text + "\"\n";
   EXPECT_TRUE(Dictionary_LoadFromBufferWithMsgList(dict, line.c_str(), FALSE, NULL));
   return dict;
}

// Joins the messages into one string, empty for no messages, and frees the list. A test that goes
// on using its pointer must set it to NULL first.
std::string
OnlyText(MsgList *messages)
{
   std::string text = messages == NULL ? "" : TakeCString(MsgList_Join(messages));
   MsgList_Free(messages);
   return text;
}

TEST(DictionaryTypes, IntegersFromText)
{
   // Integers follow C notation: 0x10 is 16 and a leading zero makes 010 octal, 8. The range
   // covers signed and unsigned 32 bits together, so 4294967295 (2^32 - 1) is taken and comes back
   // as -1 with the same bits, while 4294967296 is one too many and yields the fallback 5.
   struct Case {
      const char *text;
      int32_t expected;
      const char *message;
   } cases[] = {
      {"0x10", 16, ""},
      {"010", 8, ""},
      {"-2147483648", INT32_MIN, ""},
      {"4294967295", -1, ""},
      {"4294967296", 5,
       "Value \"4294967296\" for variable \"n\" is out of range. Using value \"5\".\n"},
      {"12abc", 5,
       "Value \"12abc\" for variable \"n\" is not a valid integer value. Using value \"5\".\n"},
   };
   for (const Case &c : cases) {
      Dictionary *dict = WithText("n", c.text);
      MsgList *messages = NULL;
      int32_t fallback = 5;
      // The typed read returns a pointer to the value, either the converted text or the fallback,
      // and a message is expected only in the second case.
      EXPECT_EQ(*(int32_t *)DictionaryGet(dict, &fallback, DICT_LONG, "n", &messages), c.expected)
         << c.text;
      EXPECT_EQ(OnlyText(messages), c.message);
      Dictionary_Free(dict);
   }
}

TEST(DictionaryTypes, BoolsTristatesDoublesAnd64Bits)
{
   // A fallback is given just for the texts that should fail to convert; the other cases pass NULL
   // and expect no message.
   struct Case {
      const char *text;
      int type;
      const void *fallback;
      std::string expected; /* the value's text afterwards */
      const char *messageId;
   };
   Bool yes = TRUE;
   int32_t triTrue = 1;
   double two = 2.0;
   int64_t seven = 7;
   // An empty text counts as true for a boolean. 1e999 lies beyond the largest double, about
   // 1.8e308, and the twenty nines beyond 2^63 - 1, so these report a range error, whereas "x" and
   // "1 2" are not numbers at all and get a different message.
   const Case cases[] = {
      {"", DICT_BOOL, NULL, "TRUE", NULL},
      {"Off", DICT_BOOL, NULL, "FALSE", NULL},
      {"maybe", DICT_BOOL, &yes, "TRUE", "msg.dictionary.notBoolean"},
      {"auto", DICT_TRISTATE, NULL, "DEFAULT", NULL},
      {"yes", DICT_TRISTATE, NULL, "TRUE", NULL},
      {"maybe", DICT_TRISTATE, &triTrue, "TRUE", "msg.dictionary.notTristate"},
      {"1.5e3", DICT_DOUBLE, NULL, "1500", NULL},
      {"1e999", DICT_DOUBLE, &two, "2", "msg.dictionary.doubleOutOfRange"},
      {"x", DICT_DOUBLE, &two, "2", "msg.dictionary.notFloat"},
      {"-1", DICT_INT64, NULL, "-1", NULL},
      {"0x7fffffffffffffff", DICT_INT64, NULL, "9223372036854775807", NULL},
      {"99999999999999999999", DICT_INT64, &seven, "7", "msg.dictionary.integer64OutOfRange"},
      {"1 2", DICT_INT64, &seven, "7", "msg.dictionary.notInteger64"},
   };
   for (const Case &c : cases) {
      Dictionary *dict = WithText("v", c.text);
      MsgList *messages = NULL;
      // The result is ignored here, as the read is made for its effect: it gives the untyped entry
      // its type and stores the converted value or the fallback.
      DictionaryGet(dict, c.fallback, c.type, "v", &messages);
      // Reading the text form afterwards shows what the entry now holds: "Off" has become FALSE,
      // 1.5e3 has become 1500, and "maybe" with a true fallback has become TRUE.
      EXPECT_EQ(Dictionary_GetAsString(dict, "v"), c.expected) << c.text;
      if (c.messageId == NULL) {
         EXPECT_EQ(messages, nullptr) << c.text;
      } else {
         ASSERT_NE(messages, nullptr) << c.text;
         EXPECT_STREQ(messages->id, c.messageId);
      }
      MsgList_Free(messages);
      Dictionary_Free(dict);
   }
}

// The fallback is the number 1, but the message has to show it in its text form, TRUE.
TEST(DictionaryTypes, ATristateMessageNamesTheValueUsed)
{
   Dictionary *dict = WithText("t", "maybe");
   MsgList *messages = NULL;
   int32_t fallback = 1;
   DictionaryGet(dict, &fallback, DICT_TRISTATE, "t", &messages);
   EXPECT_EQ(OnlyText(messages), "Value \"maybe\" for variable \"t\" is not a valid tristate "
                                 "value. Using value \"TRUE\".\n");
   Dictionary_Free(dict);
}

TEST(DictionaryDefaults, ConstantsAreAnsweredAndOthersRecorded)
{
   Dictionary *dict = Dictionary_Create();

   // A read with TRUE, -1, 0 or NULL as the default answers that value and leaves no entry behind,
   // so the names stay undefined and the count stays at zero.
   EXPECT_TRUE(Dictionary_GetBoolF(dict, TRUE, "b"));
   EXPECT_FALSE(Dictionary_IsDefined(dict, "b"));
   EXPECT_EQ(Dictionary_GetLongF(dict, -1, "l"), -1);
   EXPECT_EQ(Dictionary_GetInt64F(dict, 0, "i"), 0);
   EXPECT_EQ(Dictionary_GetStringF(dict, NULL, "s"), nullptr);
   EXPECT_EQ(Dictionary_CountSet(dict), 0u);
   EXPECT_FALSE(Dictionary_IsDefined(dict, "l"));

   // Defaults such as "x" and 42 are recorded as entries. They are defined, yet still count as not
   // set, are left out of Dictionary_CountSet and do not make the dictionary modified.
   EXPECT_EQ(TakeCString(Dictionary_GetStringF(dict, "x", "s")), "x");
   EXPECT_EQ(Dictionary_GetLongF(dict, 42, "l"), 42);
   EXPECT_TRUE(Dictionary_IsDefined(dict, "s"));
   EXPECT_TRUE(Dictionary_NotSet(dict, "s"));
   EXPECT_EQ(Dictionary_CountSet(dict), 0u);
   EXPECT_FALSE(Dictionary_IsModified(dict));

   char *buffer = NULL;
   size_t size = 0;
   ASSERT_TRUE(Dictionary_WriteToBuffer(dict, &buffer, &size));
   // Both recorded defaults are missing from the text, since the write treats them as already
   // written; only the encoding line, which is always put out, remains.
   EXPECT_EQ(std::string(buffer), ".encoding = \"UTF-8\"\n");
   free(buffer);

   /* The recorded default's own value made real: written from now on, nothing modified. */
   Dictionary_SetStringF(dict, "x", "s");
   EXPECT_FALSE(Dictionary_NotSet(dict, "s"));
   EXPECT_FALSE(Dictionary_IsModified(dict));
   ASSERT_TRUE(Dictionary_WriteToBuffer(dict, &buffer, &size));
   // The entry has no line and no cached text at this point, so the write has to format it
   // although nothing is marked modified.
   EXPECT_EQ(std::string(buffer), ".encoding = \"UTF-8\"\ns = \"x\"\n");
   free(buffer);

   /* Removing a recorded default is no change. */
   EXPECT_TRUE(Dictionary_Unset(dict, "l"));
   EXPECT_FALSE(Dictionary_IsModified(dict));
   Dictionary_Free(dict);
}

TEST(DictionarySet, FromStringAndModification)
{
   Dictionary *dict = Dictionary_Create();
   MsgList *messages = NULL;

   // The string is split at its first "=", which makes the value of "a==x" the text "=x". Without
   // any "=" the whole string is the name and the value is empty.
   Dictionary_SetFromString(dict, "a==x", &messages);
   Dictionary_SetFromString(dict, "alone", &messages);
   EXPECT_EQ(TakeCString(Dictionary_GetStringF(dict, NULL, "a")), "=x");
   EXPECT_EQ(TakeCString(Dictionary_GetStringF(dict, NULL, "alone")), "");
   // Unlike the set, the add refuses a name that exists: it leaves a message and the old value
   // stays.
   Dictionary_AddFromString(dict, "a=y", &messages);
   EXPECT_EQ(OnlyText(messages), "Variable \"a\" is already defined.\n");
   EXPECT_EQ(TakeCString(Dictionary_GetStringF(dict, NULL, "a")), "=x");
   EXPECT_TRUE(Dictionary_IsModified(dict));
   Dictionary_Free(dict);

   dict = WithText("n", "5");
   EXPECT_FALSE(Dictionary_IsModified(dict));
   // The entry holds the untyped text "5". Setting the number 5 compares equal to it, so the
   // dictionary remains unmodified; 6 is a real change.
   Dictionary_SetLongF(dict, 5, "n");
   EXPECT_FALSE(Dictionary_IsModified(dict));
   Dictionary_SetLongF(dict, 6, "n");
   EXPECT_TRUE(Dictionary_IsModified(dict));

   /* A text that does not convert keeps the value, and says so. */
   messages = NULL;
   const char *text = "many";
   // The set passes untyped text, but the entry has been an integer since the sets above, so the
   // text must convert to one. "many" does not, and the current value 6 takes the role of the
   // fallback.
   Dictionary_SetWithMsgList(dict, &text, DICT_ANY, "n", &messages);
   EXPECT_EQ(OnlyText(messages),
             "Value \"many\" for variable \"n\" is not a valid integer value. Using value "
             "\"6\".\n");
   EXPECT_EQ(Dictionary_GetLongF(dict, 0, "n"), 6);
   Dictionary_SetUntypedF(dict, "0x20", "n");
   // Untyped text that does convert is stored as an integer, here 0x20 as 32.
   EXPECT_EQ(Dictionary_GetLongF(dict, 0, "n"), 32);
   Dictionary_Free(dict);
}

TEST(DictionarySet, NullAndEmptyTextsAreOneValue)
{
   Dictionary *dict = WithText("s", "");
   // NULL set over the empty text from the file is no change, while "v" is.
   Dictionary_SetStringF(dict, NULL, "s");
   EXPECT_FALSE(Dictionary_IsModified(dict));
   Dictionary_SetStringF(dict, "v", "s");
   EXPECT_TRUE(Dictionary_IsModified(dict));
   Dictionary_Free(dict);
}

TEST(DictionaryEntries, NamesPrefixesChoicesAndIteration)
{
   Dictionary *dict = Dictionary_Create();
   Dictionary_SetStringF(dict, "Blue", "Colour.Main");
   Dictionary_SetStringF(dict, "pink", "colour.other");
   Dictionary_SetLongF(dict, 3, "count");
   // This read records 9 as a default for "unset". The entry matters further down, where it is the
   // difference between the two iterations.
   EXPECT_EQ(Dictionary_GetLongF(dict, 9, "unset"), 9);

   EXPECT_TRUE(Dictionary_IsDefined(dict, "COLOUR.main"));
   EXPECT_TRUE(Dictionary_IsPrefixDefined(dict, "colour."));
   // The list ends with NULL. The comparisons below are between pointers, so a match must answer
   // the element of this array and not a copy or the entry's own text.
   const char *choices[] = {"red", "blue", NULL};
   MsgList *messages = NULL;
   // "Blue" matches "blue" without regard to case. "pink" is in the list under no spelling, so the
   // default is answered, or NULL where none was given, each time with a message; the undefined
   // name "none" adds no message.
   EXPECT_EQ(Dictionary_GetChoice(dict, "red", choices, "colour.main", &messages), choices[1]);
   EXPECT_EQ(Dictionary_GetChoice(dict, "red", choices, "colour.other", &messages), choices[0]);
   EXPECT_EQ(Dictionary_GetChoice(dict, NULL, choices, "colour.other", &messages), nullptr);
   EXPECT_EQ(Dictionary_GetChoice(dict, NULL, choices, "none", &messages), nullptr);
   // The later message comes first in the joined text: the one without a default is from the
   // second "pink" call.
   EXPECT_EQ(OnlyText(messages),
             "Value \"pink\" for variable \"colour.other\" is not a valid value.\n"
             "Value \"pink\" for variable \"colour.other\" is not a valid value. Using value "
             "\"red\".\n");
   // The answer is spelled as in the list, "blue", not as in the entry, "Blue", and is a string
   // the caller has to free.
   EXPECT_EQ(TakeCString(Dictionary_GetChoiceF(dict, "red", choices, "%s.main", "colour")), "blue");

   std::vector<std::string> seen;
   auto collect = [](const char *name, const char *text, uint32_t index, void *data) {
      static_cast<std::vector<std::string> *>(data)->push_back(std::to_string(index) + name + "=" +
                                                               text);
   };
   // Entries come in the order they were set, with names in the case they were first given and an
   // index counting from 0. FALSE leaves out the recorded default and gives 3.
   EXPECT_EQ(Dictionary_Iterate(dict, collect, &seen, FALSE), 3u);
   EXPECT_EQ(seen,
             (std::vector<std::string>{"0Colour.Main=Blue", "1colour.other=pink", "2count=3"}));
   seen.clear();
   // TRUE includes the recorded default "unset" as the fourth entry.
   EXPECT_EQ(Dictionary_Iterate(dict, collect, &seen, TRUE), 4u);

   EXPECT_TRUE(Dictionary_UnsetPrefix(dict, "COLOUR"));
   EXPECT_FALSE(Dictionary_IsPrefixDefined(dict, "colour"));
   // The prefix removal already took this entry, and removing a name that is not there answers
   // FALSE.
   EXPECT_FALSE(Dictionary_UnsetF(dict, "%s", "colour.main"));
   EXPECT_TRUE(Dictionary_UnsetF(dict, "%s", "count"));
   EXPECT_EQ(Dictionary_CountSet(dict), 0u);
   // The default recorded for "unset" has survived the removals without being counted. Touching it
   // makes it a set entry, which raises the count from 0 to 1.
   EXPECT_NE(Dictionary_TouchEntry(dict, "unset"), nullptr);
   EXPECT_EQ(Dictionary_CountSet(dict), 1u);
   Dictionary_Free(dict);
   Dictionary_Free(NULL);
}

TEST(DictionaryEntries, CaseSensitiveTables)
{
   // The second argument makes names case sensitive, so "a" and "A" are two entries; the tests
   // using Dictionary_Create rely on the opposite.
   Dictionary *dict = Dictionary_CreateWithTable(0, TRUE);
   Dictionary_SetLongF(dict, 1, "a");
   Dictionary_SetLongF(dict, 2, "A");
   EXPECT_EQ(Dictionary_GetLongF(dict, 0, "a"), 1);
   EXPECT_EQ(Dictionary_GetLongF(dict, 0, "A"), 2);
   Dictionary_Free(dict);
}

TEST(DictionaryTypes, AStringReadOfATypedNameAnswersItsTextForm)
{
   Dictionary *dict = WithText("flag", "yes");
   // This read turns the text "yes" into a boolean, so later string reads must give TRUE rather
   // than the text that was loaded.
   EXPECT_TRUE(Dictionary_GetBoolF(dict, FALSE, "flag"));
   Dictionary_SetLongF(dict, -12, "long");
   Dictionary_SetDoubleF(dict, 0.25, "double");
   // 2^40 is 1099511627776, too large for 32 bits, so a text cut to that width would show.
   Dictionary_SetInt64F(dict, 1LL << 40, "wide");
   int32_t unknown = -1;
   Dictionary_Set(dict, &unknown, DICT_TRISTATE, "tristate");

   struct Case {
      const char *name;
      const char *text;
   } cases[] = {
      {"flag", "TRUE"},          {"long", "-12"},         {"double", "0.25"},
      {"wide", "1099511627776"}, {"tristate", "DEFAULT"},
   };
   for (const Case &c : cases) {
      // Each way of reading a string must give the same text. The default passed here must not
      // appear, as every name in the list has a value.
      EXPECT_EQ(TakeCString(Dictionary_GetStringF(dict, "default", "%s", c.name)), c.text);
      EXPECT_STREQ(*(char **)Dictionary_Get(dict, NULL, DICT_ANY, c.name), c.text) << c.name;
      EXPECT_STREQ(Dictionary_GetAsString(dict, c.name), c.text);
      EXPECT_STREQ(Dictionary_GetAsStringAlias(dict, c.name, c.name), c.text);
   }
   const char *choices[] = {"true", "false", NULL};
   // A choice can be made from a boolean too: its text form TRUE matches "true" without regard to
   // case.
   EXPECT_EQ(Dictionary_GetChoice(dict, NULL, choices, "flag", NULL), choices[0]);
   /* The entry keeps its type and value. */
   EXPECT_TRUE(Dictionary_GetBoolF(dict, FALSE, "flag"));
   // Had the string reads changed the entry's type, the typed reads after them would have nothing
   // of their own type to return.
   EXPECT_EQ(Dictionary_GetLongF(dict, 0, "long"), -12);
   EXPECT_EQ(Dictionary_GetAsStringAlias(dict, "none", "none"), nullptr);
   Dictionary_Free(dict);
}

/* "name0 = 0" to "name<count-1> = <count-1>", one a line. */
std::string
NumberedEntries(int count)
{
   std::string text;
   for (int i = 0; i < count; i++) {
      text += "name" + std::to_string(i) + " = " + std::to_string(i) + "\n";
   }
   return text;
}

TEST(DictionaryEntries, ManyEntriesKeepTheirOrderAndAreFoundInAnyCase)
{
   constexpr int kCount = 30000;
   std::string text = NumberedEntries(kCount);
   // Both kinds of table are filled with the same names, since each has its own way of comparing
   // them.
   for (Bool caseSensitive : {FALSE, TRUE}) {
      Dictionary *dict = Dictionary_CreateWithTable(0, caseSensitive);
      ASSERT_TRUE(Dictionary_LoadFromBufferWithMsgList(dict, text.c_str(), FALSE, NULL));
      std::vector<std::string> seen;
      Dictionary_Iterate(
         dict,
         [](const char *name, const char *, uint32_t, void *data) {
            static_cast<std::vector<std::string> *>(data)->push_back(name);
         },
         &seen, FALSE);
      // An assertion rather than an expectation, because the loop below indexes seen up to kCount
      // - 1.
      ASSERT_EQ(seen.size(), (size_t)kCount);
      for (int i = 0; i < kCount; i++) {
         ASSERT_EQ(seen[i], "name" + std::to_string(i));
         // The upper case name is found only where case is ignored. In the other table the read
         // answers its default, and as -1 is never recorded, the 30000 misses add no entries.
         ASSERT_EQ(Dictionary_GetLongF(dict, -1, "NAME%d", i), caseSensitive ? -1 : i);
         ASSERT_EQ(Dictionary_GetLongF(dict, -1, "name%d", i), i);
      }
      // An entry taken out of a large table must no longer be found, and the same name must be
      // accepted again afterwards.
      EXPECT_TRUE(Dictionary_Unset(dict, "name7"));
      EXPECT_FALSE(Dictionary_IsDefined(dict, "name7"));
      Dictionary_SetLongF(dict, 7, "name7");
      EXPECT_EQ(Dictionary_GetLongF(dict, 0, "name7"), 7);
      Dictionary_Free(dict);
   }
}

/* However small the table a dictionary starts with, its buckets hold a few entries each. */
TEST(DictionaryEntries, TheTableGrowsWithTheEntries)
{
   constexpr uint32_t kCount = 30000;
   // With 30000 entries and at most 4 per bucket on average, the table must have grown to 7500
   // buckets or more, whatever size it started with.
   constexpr uint32_t kMostPerBucket = 4;
   std::string text = NumberedEntries(kCount);
   for (uint32_t buckets : {0u, 1u, 64u}) {
      // Only the run that starts with one bucket is case sensitive, so growth is covered for both
      // kinds of table.
      Dictionary *dict = Dictionary_CreateWithTable(buckets, buckets == 1);
      ASSERT_TRUE(Dictionary_LoadFromBufferWithMsgList(dict, text.c_str(), FALSE, NULL));
      // The dictionary's own count and that of the hash table must agree, which shows that growing
      // neither lost an entry nor added one twice.
      EXPECT_EQ(dict->numEntries, kCount) << buckets;
      EXPECT_EQ(HashTable_GetNumElements(dict->entryTable), kCount) << buckets;
      EXPECT_LE(dict->numEntries, dict->tableBuckets * kMostPerBucket) << buckets;
      // The entry list keeps file order independently of the buckets, so its ends are still the
      // first and last line of the text.
      EXPECT_EQ(dict->firstEntry->name, std::string("name0")) << buckets;
      EXPECT_EQ(dict->lastEntry->name, "name" + std::to_string(kCount - 1)) << buckets;
      EXPECT_EQ(Dictionary_GetLongF(dict, -1, "name%u", kCount - 1), (int32_t)kCount - 1);
      Dictionary_Free(dict);
   }
}

} // namespace
