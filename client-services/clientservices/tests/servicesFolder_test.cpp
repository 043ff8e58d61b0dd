// The Services folder removal on a chain of folders in a temporary folder: a link at each level
// is met and never followed, and what is not there counts as removed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "clientservices/servicesFolder.h"
#include "testing/TempFolder.h"

namespace fs = std::filesystem;

namespace {

struct RemovalCase {
   const char *what;
   std::function<void(const fs::path &top)> change; // given the folder holding a/b/c/Services
   bool removed;
   int error;            // errno when not removed
   const char *survivor; // a file below top that must stay, or nullptr
};

TEST(ServicesFolder, RemovesTheFolderWithoutFollowingALinkAtAnyLevel)
{
   // Each link leads to a copy of the chain below it, with a Services folder of its own.
   auto linkAt = [](const char *level) {
      return [level](const fs::path &top) {
         const fs::path real = top / "a/b/c";
         const fs::path at = top / level;
         const fs::path victim = top / "victim" / level;
         fs::create_directories(victim / fs::relative(real / "Services", at));
         std::ofstream(victim / fs::relative(real / "Services", at) / "precious") << "x";
         fs::rename(at, at.string() + ".real");
         fs::create_directory_symlink(victim, at);
      };
   };
   const std::vector<RemovalCase> cases = {
      {"the folder and all in it", [](const fs::path &) {}, true, 0, nullptr},
      {"a link at a", linkAt("a"), false, ELOOP, "victim/a/b/c/Services/precious"},
      {"a link at b", linkAt("a/b"), false, ELOOP, "victim/a/b/c/Services/precious"},
      {"a link at c", linkAt("a/b/c"), false, ELOOP, "victim/a/b/c/Services/precious"},
      {"the folder itself a link",
       [](const fs::path &top) {
          fs::create_directories(top / "victim");
          std::ofstream(top / "victim/precious") << "x";
          fs::remove_all(top / "a/b/c/Services");
          fs::create_directory_symlink(top / "victim", top / "a/b/c/Services");
       },
       true, 0, "victim/precious"},
      {"a folder of the chain missing", [](const fs::path &top) { fs::remove_all(top / "a/b"); },
       true, 0, nullptr},
      {"a file in place of a folder",
       [](const fs::path &top) {
          fs::remove_all(top / "a/b");
          std::ofstream(top / "a/b") << "x";
       },
       true, 0, nullptr},
   };
   const fs::path before = fs::current_path();
   for (const RemovalCase &c : cases) {
      const zv::testing::TempFolder folder("/var/tmp");
      const fs::path top = folder.path();
      fs::create_directories(top / "a/b/c/Services/deeper");
      std::ofstream(top / "a/b/c/Services/deeper/file") << "x";
      c.change(top);

      errno = 0;
      const bool removed = ServicesRemoveFolder((top / "a/b/c/Services").c_str());
      const int error = errno;
      EXPECT_EQ(removed, c.removed) << c.what;
      if (!c.removed) {
         EXPECT_EQ(error, c.error) << c.what;
      } else {
         EXPECT_FALSE(fs::exists(fs::symlink_status(top / "a/b/c/Services"))) << c.what;
      }
      if (c.survivor != nullptr) {
         EXPECT_TRUE(fs::exists(top / c.survivor)) << c.what;
      }
      EXPECT_EQ(fs::current_path(), before) << "the working folder comes back: " << c.what;
   }
}

} // namespace
