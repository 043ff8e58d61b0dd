/*
 * CoreFoundation helpers: UTF-8 copies, property-list files read as
 * dictionaries (and refused otherwise), and the version texts.
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "lib/public/utilCF.h"
#include "testing/TempFolder.h"

namespace {

// Writes property lists into a temporary folder and checks what the CoreFoundation helpers make of
// them. One dictionary serves two version lookups before its release, then unusable files are
// tried. The tests free the C strings and release the CF objects they receive.
class PlistFiles : public ::testing::Test {
 protected:
   std::string
   Write(const std::string &name, const std::string &contents)
   {
      return folder_.Write(name, contents).string();
   }
   zv::testing::TempFolder folder_;
   // Must stay declared after the folder, since members are initialised in declaration order and
   // this one reads the folder's path.
   const std::string dir_ = folder_.path().string();
};

// The build version is an integer, not a string, so that a lookup asking for it fails.
const char kVersionPlist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>ProductName</key><string>macOS</string>
<key>ProductVersion</key><string>14.2.1</string>
<key>ProductBuildVersion</key><integer>23</integer>
</dict></plist>
)";

TEST(UtilCFString, CopiesAsUtf8)
{
   CFStringRef text =
      CFStringCreateWithCString(kCFAllocatorDefault, "caf\xC3\xA9", kCFStringEncodingUTF8);
   char *copy = Util_CFStringToUtf8Copy(text);
   EXPECT_STREQ(copy, "caf\xC3\xA9");
   free(copy);
   CFRelease(text);
}

TEST_F(PlistFiles, DictionaryOrNothing)
{
   CFDictionaryRef dictionary = Util_ReadPlistDictionary(Write("v.plist", kVersionPlist).c_str());
   ASSERT_NE(dictionary, nullptr);

   char *name = NULL;
   char *version = NULL;
   // Passing NULL for the build means it is not wanted, so its wrong type does no harm.
   EXPECT_TRUE(HostinfoMacVersionStrings(dictionary, &name, &version, NULL));
   EXPECT_STREQ(name, "macOS");
   EXPECT_STREQ(version, "14.2.1");
   free(name);
   free(version);

   // A non-null marker that is never dereferenced. The lookup is all or nothing: name and version
   // are present, but the unusable build makes all three outputs null.
   char *build = reinterpret_cast<char *>(1);
   EXPECT_FALSE(HostinfoMacVersionStrings(dictionary, &name, &version, &build));
   EXPECT_EQ(name, nullptr);
   EXPECT_EQ(version, nullptr);
   EXPECT_EQ(build, nullptr);
   CFRelease(dictionary);

   EXPECT_EQ(Util_ReadPlistDictionary((dir_ + "/missing.plist").c_str()), nullptr);
   EXPECT_EQ(Util_ReadPlistDictionary(Write("bad.plist", "not a plist").c_str()), nullptr);
   // A well-formed property list whose root is an array, so parsing succeeds and only the check of
   // the root's type can refuse it.
   const char array[] = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string>"
                        "</array></plist>";
   EXPECT_EQ(Util_ReadPlistDictionary(Write("array.plist", array).c_str()), nullptr);
}

} // namespace
