/*
 * Checks resolvingSymlinksInPath against real links in a temporary folder, comparing each given
 * path with the text expected back.
 */
#include "MacOSNative/macOS/ServiceEvents/PathResolution.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/TempFolder.h"

namespace macosnative {
namespace {

namespace fs = std::filesystem;

TEST(PathResolution, LinksOfTheExistingPartAreFollowedAndTheRestKeptAsWritten) {
    zv::testing::TempFolder folder;
    folder.Write("real/bin/tool", "");
    fs::create_directory_symlink(folder / "real", folder / "absolute");
    fs::create_directory_symlink("real/bin", folder / "relative");
    // Two links that point at each other have no target; the path through them must come back as
    // given.
    fs::create_symlink("loop-b", folder / "loop-a");
    fs::create_symlink("loop-a", folder / "loop-b");
    const std::string base = folder.path().string();
    // In relative/../bin/tool the link is followed before the `..`: real/bin, then real, then
    // real/bin/tool. Collapsing the text first would give bin/tool directly under the base.
    const struct {
        std::string given;
        std::string resolved;
    } cases[] = {
        {base + "/absolute/bin/tool", base + "/real/bin/tool"},
        {base + "/relative/tool", base + "/real/bin/tool"},
        {base + "/relative/../bin/tool", base + "/real/bin/tool"},
        {base + "/absolute/missing/./more/", base + "/real/missing/more"},
        {base + "/loop-a/tool", base + "/loop-a/tool"},
        {"relative/./path", "relative/path"},
        {"", ""},
    };
    for (const auto& [given, resolved] : cases) {
        EXPECT_EQ(resolvingSymlinksInPath(given), resolved) << given;
    }
}

}  // namespace
}  // namespace macosnative
