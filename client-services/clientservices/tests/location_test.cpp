// The location look-up from inside temporary bundles: a probe program is copied to the depth a
// process tag expects and prints what it finds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class LocationTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      char pattern[] = "/var/tmp/location-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      top = pattern;
   }
   void TearDown() override { fs::remove_all(top); }

   /* Copies the probe to bundle-relative path and returns its path. */
   std::string Install(const std::string &relative)
   {
      fs::path path = top / relative;
      fs::create_directories(path.parent_path());
      fs::copy_file(CS_LOCATION_PROBE_PATH, path);
      return path;
   }

   /* Runs the probe with arguments; its whole output. */
   static std::string Run(const std::string &probe, const std::vector<std::string> &arguments)
   {
      std::string command = "'" + probe + "'";
      for (const std::string &a : arguments) {
         command += " '" + a + "'";
      }
      std::string output;
      FILE *pipe = popen(command.c_str(), "r");
      std::array<char, 512> chunk;
      while (fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
         output += chunk.data();
      }
      pclose(pipe);
      return output;
   }

   fs::path top;
};

TEST_F(LocationTest, KeysAreSubPathsOfTheBundleRoot)
{
   const std::string probe = Install("Client.app/Contents/Library/Zenlith Client Services");
   const std::string root = (top / "Client.app").string();
   const std::string output =
      Run(probe, {"init", "zenlith-usb-daemon", "serviceScriptFile", "rootDir", "msgDir",
                  "sslDir", "icuDir"});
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
   fs::copy_file(library, top / "Client.app/Contents/MonoBundle/libssl.3.dylib");
   const std::string root = (top / "Client.app").string();
   const std::string output =
      Run(probe, {"init", "zenlith-usb-daemon", "sslDir", "frameworkDir", "prefDir"});
   EXPECT_THAT(output, HasSubstr("sslDir=" + root + "/Contents/MonoBundle\n"));
   EXPECT_THAT(output, HasSubstr("frameworkDir=" + root + "/Contents/MonoBundle\n"));
   EXPECT_THAT(output, HasSubstr("prefDir=" + root + "/Contents/Library\n"));
   EXPECT_THAT(output, HasSubstr("Location_ValidateSubPath: Replaced Frameworks to MonoBundle "
                                 "for subPath: /Contents/Frameworks.\n"));
}

TEST_F(LocationTest, TagsCountsAndTheirWarnings)
{
   const std::string probe = Install("a/b/c/d/e/probe");
   const std::string output = Run(probe, {"init", "zenlith-protocol", "rootDir", "init", "ui",
                                          "rootDir", "init", "nobody-knows", "rootDir"});
   EXPECT_THAT(output, HasSubstr("rootDir=" + top.string() + "\n"));
   EXPECT_THAT(output, HasSubstr("Location_Init: Invalid initialization: sUpCount 6, processTag ui."));
   EXPECT_THAT(output, HasSubstr("rootDir=" + (top / "a/b/c").string() + "\n"));
   EXPECT_THAT(output, HasSubstr("sUpCount 3, processTag nobody-knows."));
   EXPECT_THAT(output, HasSubstr("rootDir=" + probe + "\n")) << "up-count 0: the executable itself";
}

TEST_F(LocationTest, AnUpCountLargerThanThePathGivesNothing)
{
   const std::string probe = Install("x/probe");
   // Six components to cut from a path that has fewer.
   fs::path shallow = "/var/tmp/p";
   fs::copy_file(probe, shallow, fs::copy_options::overwrite_existing);
   const std::string output = Run(shallow, {"init", "zenlith-protocol", "rootDir"});
   fs::remove(shallow);
   EXPECT_THAT(output, HasSubstr("rootDir=NULL\n"));
   EXPECT_THAT(output, HasSubstr("LocationGetRoot: sUpCount (6) is too large for "));
}

TEST_F(LocationTest, AnUninitialisedSetUidProcessHasNoRoot)
{
   const std::string probe = Install("x/probe");
   int out[2];
   ASSERT_EQ(pipe(out), 0);
   pid_t child = fork();
   if (child == 0) {
      dup2(out[1], 1);
      close(out[0]);
      if (setresuid(65534, 0, 0) != 0) {
         _exit(2);
      }
      execl(probe.c_str(), probe.c_str(), "rootDir", (char *)NULL);
      _exit(127);
   }
   close(out[1]);
   std::string output;
   char chunk[512];
   for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) {
      output.append(chunk, (size_t)n);
   }
   close(out[0]);
   int status = 0;
   ASSERT_EQ(waitpid(child, &status, 0), child);
   EXPECT_EQ(WEXITSTATUS(status), 0);
   EXPECT_THAT(output, HasSubstr("LocationGetRoot: Cannot get location root of a setuid process."));
   EXPECT_THAT(output, HasSubstr("rootDir=NULL\n"));
}

} // namespace
