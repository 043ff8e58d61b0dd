#include "MacOSNative/macOS/ProcessEvents/BundleAttributes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/TempFolder.h"

namespace macosnative {
namespace {

// Long enough for a loaded machine: a start only waits while the reading thread is idle.
constexpr std::chrono::seconds kWait{10};

std::string List(const std::string& publisher, const std::string& version, std::size_t padding = 0) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>NSHumanReadableCopyright</key><string>" +
           publisher + "</string><key>CFBundleShortVersionString</key><string>" + version +
           "</string><key>Padding</key><string>" + std::string(padding, 'p') + "</string></dict></plist>\n";
}

// A user's loop of starts from one bundle reads its list once while it stays the same, and again
// once it changed.
TEST(BundleAttributes, AListIsReadOnceWhileItStaysTheSame) {
    zv::testing::TempFolder folder;
    const auto list = folder.Write("Tool.app/Contents/Info.plist", List("Example Ltd", "1.2", 100000));
    const std::string program = (folder / "Tool.app/Contents/MacOS/Tool").string();
    BundleAttributes bundles(kWait);
    for (int start = 0; start < 20; ++start) {
        const auto found = bundles.of(program);
        ASSERT_EQ(found.publisher, "Example Ltd");
        ASSERT_EQ(found.shortVersion, "1.2");
    }
    EXPECT_EQ(bundles.listsRead(), 1u);
    folder.Write("Tool.app/Contents/Info.plist", List("Example Ltd", "1.3"));
    EXPECT_EQ(bundles.of(program).shortVersion, "1.3");
    EXPECT_EQ(bundles.listsRead(), 2u);
    EXPECT_FALSE(bundles.of((folder / "tool").string()).publisher);
}

// The list is read with the rights of the bundle's owner: a user's hard link to a list only root
// may read gives nothing.
TEST(BundleAttributes, AListIsReadWithItsOwnersRights) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to read as another user";
    }
    zv::testing::TempFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const auto secret = folder.Write("secret.plist", List("Root only", "9"));
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const auto contents = folder / "User.app/Contents";
    std::filesystem::create_directories(contents);
    for (const auto& path : {folder / "User.app", contents}) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::link(secret.c_str(), (contents / "Info.plist").c_str()), 0);
    BundleAttributes bundles(kWait);
    EXPECT_FALSE(bundles.of((contents / "MacOS/x").string()).publisher);
}

}  // namespace
}  // namespace macosnative
