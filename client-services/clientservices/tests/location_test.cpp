// The location look-up from inside temporary bundles: a probe program is copied to the depth a
// process tag expects and prints what it finds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/TempFolder.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using zv::testing::ChildOptions;
using zv::testing::ChildProcess;

namespace {

// The look-up goes by where the running executable lies, so the path a case gives to Install is
// its real input. Each case copies the probe below a folder of its own, runs it there as a child
// process and searches the text it printed for whole "key=path" lines and log messages.
class LocationTest : public ::testing::Test {
 protected:
   /* Copies the probe to bundle-relative path and returns its path. */
   std::string
   Install(const std::string &relative)
   {
      // The path must have no leading slash: joining an absolute path to top would drop top and
      // install the probe outside the temporary folder.
      fs::path path = top / relative;
      fs::create_directories(path.parent_path());
      fs::copy_file(CS_LOCATION_PROBE_PATH, path);
      return path;
   }

   /* Runs the probe with arguments to its end. */
   static std::unique_ptr<ChildProcess>
   Finished(const std::string &probe, std::vector<std::string> arguments,
            const ChildOptions &options = {})
   {
      // The probe's own path goes in front as argv[0]; its loop starts at index 1 and never takes
      // it for a key.
      arguments.insert(arguments.begin(), probe);
      auto child = ChildProcess::Start(probe, arguments, options);
      EXPECT_TRUE(child) << probe;
      if (child) {
         // This only asks that the child ended. A case that cares about the exit code compares it
         // itself, as the set-uid case does.
         EXPECT_TRUE(child->WaitForExit()) << probe;
      }
      return child;
   }

   /* Runs the probe with arguments; its whole standard output. */
   static std::string
   Run(const std::string &probe, const std::vector<std::string> &arguments)
   {
      auto child = Finished(probe, arguments);
      // A probe that didn't start gives empty text, on which a HasSubstr check fails but a
      // Not(HasSubstr) check passes, so the negative checks need a positive one beside them.
      return child ? child->Output() : "";
   }

   zv::testing::TempFolder folder{"/var/tmp"};
   // Members are initialised in the order they are declared, so folder has to stay above top.
   const fs::path top = folder.path();
};

TEST_F(LocationTest, KeysAreSubPathsOfTheBundleRoot)
{
   // Three components lie below the bundle root: the executable, Library and Contents. Cutting
   // them from the probe's path leaves Client.app. The executable's name has spaces, so the
   // look-up must cope with those too.
   const std::string probe = Install("Client.app/Contents/Library/Zenlith Client Services");
   const std::string root = (top / "Client.app").string();
   const std::string output = Run(probe, {"init", "zenlith-usb-daemon", "serviceScriptFile",
                                          "rootDir", "msgDir", "sslDir", "icuDir"});
   EXPECT_THAT(output, HasSubstr("serviceScriptFile=" + root + "/Contents/Library/services.sh\n"));
   EXPECT_THAT(output, HasSubstr("rootDir=" + root + "\n"));
   EXPECT_THAT(output, HasSubstr("msgDir=" + root + "/Contents/Library/messages\n"));
   EXPECT_THAT(output, HasSubstr("sslDir=" + root + "/Contents/Frameworks\n"));
   EXPECT_THAT(output, HasSubstr("icuDir=NULL\n"));
   EXPECT_THAT(output, Not(HasSubstr("Warning")));
   EXPECT_THAT(output, Not(HasSubstr("Replaced")));
}

TEST_F(LocationTest, ALoadableMonoBundleReplacesTheFrameworksFolder)
{
   const char *candidates[] = {"/usr/lib/x86_64-linux-gnu/libssl.so.3",
                               "/usr/lib/aarch64-linux-gnu/libssl.so.3", "/usr/lib/libssl.so.3"};
   std::string library;
   for (const char *candidate : candidates) {
      // Both this check and the copy below follow links, so a candidate that is a link still
      // yields the library's contents.
      if (fs::exists(candidate)) {
         library = candidate;
         break;
      }
   }
   if (library.empty()) {
      GTEST_SKIP() << "no shared SSL library to stand in for the bundle's";
   }
   const std::string probe = Install("Client.app/Contents/Library/daemon");
   fs::create_directories(top / "Client.app/Contents/MonoBundle");
   // A real library is copied, not an empty file, because the case is about a bundle that can be
   // loaded. The dynamic loader goes by contents, so the foreign suffix does no harm.
   fs::copy_file(library, top / "Client.app/Contents/MonoBundle/libssl.3.dylib");
   const std::string root = (top / "Client.app").string();
   const std::string output =
      Run(probe, {"init", "zenlith-usb-daemon", "sslDir", "frameworkDir", "prefDir"});
   EXPECT_THAT(output, HasSubstr("sslDir=" + root + "/Contents/MonoBundle\n"));
   EXPECT_THAT(output, HasSubstr("frameworkDir=" + root + "/Contents/MonoBundle\n"));
   // The replacement touches only paths under Contents/Frameworks; this key lies in
   // Contents/Library and stays there.
   EXPECT_THAT(output, HasSubstr("prefDir=" + root + "/Contents/Library\n"));
   EXPECT_THAT(output, HasSubstr("Location_ValidateSubPath: Replaced Frameworks to MonoBundle "
                                 "for subPath: /Contents/Frameworks.\n"));
}

TEST_F(LocationTest, TagsCountsAndTheirWarnings)
{
   const std::string probe = Install("a/b/c/d/e/probe");
   // One process initialises three times, and each tag sets a new count. From a/b/c/d/e/probe, 6
   // cuts everything up to top, 3 leaves a/b/c, and 0 leaves the probe's own path. The newline in
   // each expected line keeps the short root from matching as the start of a longer one.
   const std::string output = Run(probe, {"init", "zenlith-protocol", "rootDir", "init", "ui",
                                          "rootDir", "init", "nobody-knows", "rootDir"});
   EXPECT_THAT(output, HasSubstr("rootDir=" + top.string() + "\n"));
   // The warning names the count still in force from the initialisation before: 6 left by
   // zenlith-protocol here, then 3 left by ui in the next one.
   EXPECT_THAT(output,
               HasSubstr("Location_Init: Invalid initialization: sUpCount 6, processTag ui."));
   EXPECT_THAT(output, HasSubstr("rootDir=" + (top / "a/b/c").string() + "\n"));
   EXPECT_THAT(output, HasSubstr("sUpCount 3, processTag nobody-knows."));
   EXPECT_THAT(output, HasSubstr("rootDir=" + probe + "\n")) << "up-count 0: the executable itself";
}

TEST_F(LocationTest, AnUpCountLargerThanThePathGivesNothing)
{
   const std::string probe = Install("x/probe");
   // Six components to cut from a path that has fewer.
   fs::path shallow = "/var/tmp/p";
   // The path has just three components (var, tmp, p) against the 6 to cut. It lies outside the
   // temporary folder, hence the removal by hand below and the overwriting of a copy left by an
   // earlier run.
   fs::copy_file(probe, shallow, fs::copy_options::overwrite_existing);
   const std::string output = Run(shallow, {"init", "zenlith-protocol", "rootDir"});
   fs::remove(shallow);
   EXPECT_THAT(output, HasSubstr("rootDir=NULL\n"));
   EXPECT_THAT(output, HasSubstr("LocationGetRoot: sUpCount (6) is too large for "));
}

TEST_F(LocationTest, AnUninitialisedSetUidProcessHasNoRoot)
{
   const std::string probe = Install("x/probe");
   ChildOptions setUid; // the real user is someone else, the effective one stays root
   // Only the real user changes, so the two ids differ as in a set-uid program. No init is passed,
   // since the case is about the state before it.
   setUid.realUid = 65534;
   auto child = Finished(probe, {"rootDir"}, setUid);
   ASSERT_TRUE(child);
   // The refusal is a null path and a message, not a crash: the probe still prints its line and
   // returns 0.
   EXPECT_EQ(child->WaitForExit(), 0);
   const std::string output = child->Output();
   EXPECT_THAT(output, HasSubstr("LocationGetRoot: Cannot get location root of a setuid process."));
   EXPECT_THAT(output, HasSubstr("rootDir=NULL\n"));
}

} // namespace
