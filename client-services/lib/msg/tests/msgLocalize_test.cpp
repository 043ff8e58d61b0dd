/*
 * Localized message texts with catalogues in temporary folders: English
 * without one, translations with one, a translation that does not fit its
 * message's arguments, button texts, size texts, and the locale's folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "lib/public/err.h"
#include "lib/public/locationHook.h"
#include "lib/public/msg.h"
#include "lib/public/msgLocalize.h"
#include "lib/public/util.h"
#include "testing/LocaleScope.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"
#include "testing/TempFolder.h"

using zv::testing::RunCheckedInChild;
using zv::testing::TakeCString;
using zv::testing::TempFolder;

using ::testing::HasSubstr;

namespace {

class MsgLocalize : public ::testing::Test {
 protected:
   void
   TearDown() override
   {
      // The locale and the pending messages outlive a test, so both are dropped here; the test
      // without a catalogue depends on finding no locale set.
      Msg_SetLocaleEx(NULL, "zenlith", NULL);
      Msg_Reset(FALSE);
   }
   /* Installs a "de" catalogue of the given lines. */
   void
   German(const std::string &lines)
   {
      // The file has to exist before the locale is set, as setting it loads the catalogue from
      // messages, the locale's folder and the given name below the path.
      folder_.Write("messages/de/zenlith.jwsg", lines);
      Msg_SetLocaleEx("de", "zenlith", folder_.path().c_str());
      // Stops here if the catalogue was not taken, since English results would then say nothing
      // about translating.
      ASSERT_EQ(TakeCString(Msg_CopyLocale()), "de");
   }
   TempFolder folder_;
};

TEST_F(MsgLocalize, EnglishWithoutACatalogue)
{
   // No locale is reported as NULL, not as an English one.
   EXPECT_EQ(Msg_CopyLocale(), nullptr);
   // A marked text carries its id in parentheses, followed by the English text, which is the
   // result when no translation is found. Text without the mark comes back as it is.
   EXPECT_EQ(TakeCString(Msg_Localize("@&!*@*@(button.ok)OK")), "OK");
   EXPECT_EQ(TakeCString(Msg_Localize("plain")), "plain");
   EXPECT_EQ(Msg_LocalizeIfMarked(NULL), nullptr);
   EXPECT_EQ(TakeCString(Msg_LocalizeButtonText("@&!*@*@(button.retry)_Retry")), "Retry");
   // In button texts a single underscore is removed and a double one becomes a single one.
   EXPECT_EQ(TakeCString(Msg_LocalizeButtonText("@&!*@*@(button.x)A__B")), "A_B");
   EXPECT_EQ(TakeCString(Msg_FormatLocalized("@&!*@*@(msg.a)%d files in %s", 3, "dir")),
             "3 files in dir");
}

TEST_F(MsgLocalize, TheCatalogueTranslates)
{
   // The numbered conversions let the translation use the arguments in another order: 3 and "dir"
   // are passed as before, but "dir" is printed first.
   German("button.ok = \"Gut\"\nmsg.a = \"%2$s hat %1$d Dateien\"\n");
   EXPECT_EQ(TakeCString(Msg_Localize("@&!*@*@(button.ok)OK")), "Gut");
   // An id the catalogue lacks falls back to English even while a locale is set.
   EXPECT_EQ(TakeCString(Msg_Localize("@&!*@*@(button.cancel)Cancel")), "Cancel");
   EXPECT_EQ(TakeCString(Msg_FormatLocalized("@&!*@*@(msg.a)%d files in %s", 3, "dir")),
             "dir hat 3 Dateien");

   Msg_Append("@&!*@*@(msg.a)%d files in %s", 3, "dir");
   // A string argument that is itself marked is translated too, before it goes into the message.
   Msg_Append("@&!*@*@(msg.b)Pressed %s", "@&!*@*@(button.ok)_OK");
   EXPECT_STREQ(Msg_GetMessages(), "dir hat 3 Dateien\nPressed Gut\n");
   // Reading the messages leaves them pending; the variant with the reset empties the list.
   EXPECT_TRUE(Msg_HasPending());
   EXPECT_STREQ(Msg_GetMessagesAndReset(), "dir hat 3 Dateien\nPressed Gut\n");
   EXPECT_FALSE(Msg_HasPending());
}

TEST_F(MsgLocalize, ATranslationThatDoesNotFitItsArgumentsGivesTheEnglishText)
{
   // The first text swaps the argument types and the second asks for three numbers where one
   // string is passed. Formatting with either would read arguments as something they are not.
   German("msg.a = \"%s Dateien in %d\"\nmsg.b = \"%d %d %d\"\n");
   // Runs in a child so that the complaints in the log can be read from its output.
   auto outcome = RunCheckedInChild([] {
      EXPECT_EQ(TakeCString(Msg_FormatLocalized("@&!*@*@(msg.a)%d files in %s", 3, "dir")),
                "3 files in dir");
      // A list keeps its message's arguments and meets the same check when its text is made. The
      // list belongs to the test, which frees it.
      MsgList *list = NULL;
      MsgList_Append(&list, "@&!*@*@(msg.b)only %s", "one");
      EXPECT_EQ(TakeCString(Msg_ListText(list)), "only one\n");
      MsgList_Free(list);
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("catalogue's text for \"msg.a\" does not fit"));
   EXPECT_THAT(outcome.output, HasSubstr("catalogue's text for \"msg.b\" does not fit"));
}

TEST_F(MsgLocalize, ErrorTextsWithAndWithoutACatalogue)
{
   // The error text is a translatable message of its own. Without a catalogue it is just the
   // system's text; with one the entry gets the error number, 2 for ENOENT, and that text.
   Msg_Append("@&!*@*@(msg.e)Failed: %s", Err_ErrnoToString(ENOENT));
   EXPECT_STREQ(Msg_GetMessagesAndReset(), "Failed: No such file or directory\n");
   German("msg.msg.systemError = \"Fehler %d [%s]\"\n");
   Msg_Append("@&!*@*@(msg.e)Failed: %s", Err_ErrnoToString(ENOENT));
   EXPECT_STREQ(Msg_GetMessagesAndReset(), "Failed: Fehler 2 [No such file or directory]\n");
}

TEST_F(MsgLocalize, MissingCataloguesChangeNothing)
{
   German("button.ok = \"Gut\"\n");
   auto outcome = RunCheckedInChild([&] {
      // Neither call finds a file and the German catalogue stays in use. A missing "fr" is
      // reported in the log, a missing "en" is not.
      Msg_SetLocaleEx("en", "zenlith", folder_.path().c_str());
      Msg_SetLocaleEx("fr", "zenlith", folder_.path().c_str());
      EXPECT_EQ(TakeCString(Msg_CopyLocale()), "de");
      EXPECT_EQ(TakeCString(Msg_Localize("@&!*@*@(button.ok)OK")), "Gut");
   });
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   EXPECT_THAT(outcome.output, HasSubstr("Cannot load message dictionary \"" +
                                         (folder_ / "messages/fr/zenlith.jwsg").string()));
   // Searches for the folder without a file name, so a complaint about any file in it would be
   // found.
   EXPECT_EQ(outcome.output.find("Cannot load message dictionary \"" +
                                 (folder_ / "messages/en/").string()),
             std::string::npos);
}

TEST_F(MsgLocalize, CataloguesLoadAndMerge)
{
   auto first = folder_.Write("one", "button.ok = \"Gut\"\n");
   auto second = folder_.Write("two", "button.cancel = \"Abbrechen\"\n");
   // Without a file name the load fails and leaves the locale free for the loads below.
   EXPECT_FALSE(Msg_LoadCatalogue("de", NULL));
   ASSERT_TRUE(Msg_LoadCatalogue("de", first.c_str()));
   // A second file for the same locale adds to the first: the "button.ok" entry must survive it.
   ASSERT_TRUE(Msg_LoadCatalogue("de", second.c_str()));
   EXPECT_EQ(TakeCString(Msg_Localize("@&!*@*@(button.ok)OK")), "Gut");
   EXPECT_EQ(TakeCString(Msg_Localize("@&!*@*@(button.cancel)Cancel")), "Abbrechen");
}

// Kept global because the look-up is a plain function pointer and cannot carry the test's folder
// with it.
std::string gMsgDir;

char *
LookUpMsgDir(const char *key)
{
   // Answers one key with a fresh copy of the folder's name and NULL for others.
   return std::string(key) == "msgDir" ? Util_SafeStrdup(gMsgDir.c_str()) : NULL;
}

TEST_F(MsgLocalize, TheLocationLookUpNamesTheFolder)
{
   // The folder from the look-up stands in place of the "messages" folder, so the locale's folder
   // lies directly below it.
   folder_.Write("m/de/zenlith.jwsg", "button.ok = \"Gut\"\n");
   gMsgDir = (folder_ / "m").string();
   Location_SetLookupFunction(LookUpMsgDir);
   Msg_SelectLocale("de", "zenlith");
   // Taken out again as soon as the locale is selected, so that later tests do not get this test's
   // folder.
   Location_SetLookupFunction(NULL);
   EXPECT_EQ(TakeCString(Msg_Localize("@&!*@*@(button.ok)OK")), "Gut");
}

TEST_F(MsgLocalize, SizeTexts)
{
   // The C locale fixes the decimal point and leaves out digit grouping, which the expected texts
   // rely on.
   zv::testing::LocaleScope c(zv::testing::kCLocale);
   // The unit is chosen from the byte count before rounding: 1073741823 is one byte short of 1 GB,
   // so it stays in MB and rounds to 1024. A fraction of zero is left out, while 1536 / 1024 gives
   // 1.5.
   struct Case {
      uint64_t bytes;
      const char *text;
   } cases[] = {
      {0, "0 bytes"},       {1, "1 byte"},
      {1023, "1023 bytes"}, {1536, "1.5 KB"},
      {1048576, "1 MB"},    {1073741823, "1024 MB"},
      {1ULL << 40, "1 TB"}, {(5ULL << 30) / 2, "2.5 GB"},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(TakeCString(Msg_FormatSizeInBytes(c.bytes)), c.text) << c.bytes;
   }
   // The double nearest to 1.005 lies slightly below it, so two digits round down.
   EXPECT_EQ(TakeCString(Msg_FormatGroupedFloat(2, 1.005)), "1.00");
}

} // namespace
