/*
 * Builds trees of application bundles in a temporary folder and checks which of them a scan lists,
 * which attributes it reads and how the list survives in the cache. Most tests make a generator
 * with Make, call genApps, which scans and also saves its result when a cache path is set, and
 * read the cache back through a second generator. The limit on new bundles is tested through the
 * change generator, since it concerns what differs between two scans.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "MacOSNative/macOS/AppEvents/AppChangeEventGenerator.h"
#include "MacOSNative/macOS/AppEvents/AppGenerator.h"
#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/Common/testing/PlantedFiles.h"
#include "testing/FileOpens.h"
#include "testing/Files.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

// The folder of fixtures comes from a macro that the build has to define.
std::string Fixture(const std::string& name) {
    return zv::testing::ReadFile(std::filesystem::path(MACOSNATIVE_FIXTURES) / "plists" / name);
}

class AppGeneratorTest : public ::testing::Test {
protected:
    std::string Root(const char* name) const { return (folder / name).string(); }
    // A folder counts as a bundle through its Contents/Info.plist, so this one file is all that is
    // planted. The path is relative to the temporary folder and may have any ending.
    void Bundle(const std::string& path, const std::string& plist = "Info-safari.plist") const {
        folder.Write(path + "/Contents/Info.plist", Fixture(plist));
    }
    // Mixes usable and useless places: one existing root, one missing and one relative, then a
    // user with a home and one with an empty home field. The expected lists show bundles from the
    // existing root and ada's home alone. An empty cache text means that no cache is set.
    AppGenerator Make(const std::string& cache) const {
        folder.Write("passwd", "root:x:0:0::/root:/bin/sh\nada:x:1001:1001::" + Root("home/ada") +
                                   ":/bin/sh\nghost:x:1002:1002:::/bin/sh\n");
        return AppGenerator(cache, {Root("Applications"), Root("missing"), "relative/Applications"}, folder / "passwd");
    }
    static std::vector<std::string> Paths(const AppInfoList& apps) {
        std::vector<std::string> paths;
        for (const auto& app : apps) {
            paths.push_back(app->properties.at("app_path"));
        }
        // Sorted because the order of a scan depends on the directory listing.
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    testing::LogCapture log;
    zv::testing::TempFolder folder;
};

TEST_F(AppGeneratorTest, FindsBundlesWithAnInformationListAndNothingInsidePackages) {
    Bundle("Applications/Safari.app");
    Bundle("Applications/Utilities/X.app");
    // This name has no dot before app, yet the folder is listed, and it is searched further, so
    // Inner.app is found too.
    Bundle("Applications/MyWebapp");
    Bundle("Applications/MyWebapp/Inner.app");
    // This application has no information list and is left out.
    std::filesystem::create_directories(folder / "Applications/Tool.app/Contents");
    // Nested.app and Hidden.app have valid lists but lie inside another package, an application
    // and a framework, which the scan does not enter.
    Bundle("Applications/Host.app/Contents/Applications/Nested.app");
    Bundle("Applications/Kit.framework/Versions/A/Hidden.app");
    Bundle("Applications/.Hidden.app");
    Bundle("Applications/.hidden/Y.app");
    Bundle("elsewhere/Linked.app");
    // One link leads to a bundle and the other to a folder holding one. Neither is followed, so
    // Linked.app is not listed under any path.
    std::filesystem::create_directory_symlink(folder / "elsewhere/Linked.app", folder / "Applications/Linked.app");
    std::filesystem::create_directory_symlink(folder / "elsewhere", folder / "Applications/Folder");
    Bundle("home/ada/Applications/Mine.app");
    auto apps = Make("");
    EXPECT_EQ(Paths(apps.genApps()),
              (std::vector<std::string>{Root("Applications/MyWebapp"), Root("Applications/MyWebapp/Inner.app"),
                                        Root("Applications/Safari.app"), Root("Applications/Utilities/X.app"),
                                        Root("home/ada/Applications/Mine.app")}));
}

TEST_F(AppGeneratorTest, AttributesComeFromTheInformationList) {
    Bundle("Applications/Safari.app");
    Bundle("Applications/Odd.app", "Info-odd-values.plist");
    Bundle("Applications/Broken.app", "Info-broken.plist");
    auto generator = Make(Root("cache"));
    std::map<std::string, std::map<std::string, std::string>> byName;
    for (const auto& app : generator.genApps()) {
        byName[std::filesystem::path(app->properties.at("app_path")).filename()] = app->properties;
    }
    const std::string safari = Root("Applications/Safari.app");
    EXPECT_EQ(byName["Safari.app"],
              (std::map<std::string, std::string>{{"app_path", safari},
                                                  {"app_plist", safari + "/Contents/Info.plist"},
                                                  {"bundle_short_version", "17.2"},
                                                  {"bundle_version", "19617.1.17"},
                                                  {"copyright", "Copyright 2003-2026 Example Inc."}}));
    EXPECT_EQ(byName["Odd.app"]["bundle_short_version"], "1");
    EXPECT_EQ(byName["Odd.app"]["bundle_version"], "");
    EXPECT_EQ(byName["Odd.app"]["copyright"], "");
    // With an unreadable list the bundle stays in the result with just its path and the path of
    // its list.
    EXPECT_EQ(byName["Broken.app"].size(), 2u);
}

TEST_F(AppGeneratorTest, TheCacheRoundTripsAndAnEmptyScanLeavesIt) {
    Bundle("Applications/Safari.app");
    Bundle("Applications/Utilities/X.app");
    auto writer = Make(Root("cache/apps"));
    const AppInfoList written = writer.genApps();
    auto reader = Make(Root("cache/apps"));
    const auto read = reader.retrieveCachedAppSearchResult();
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), written.size());
    // Compares the contents of the entries, not the pointers, and expects the cache to keep the
    // order of the scan.
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(*read->at(i), *written[i]);
    }
    const std::string before = zv::testing::ReadFile(folder / "cache/apps/apps.plist");
    // Now the scan finds nothing. Had it saved that empty result, the next comparison would take
    // all known bundles for removed, so the cache must stay the same byte for byte.
    std::filesystem::remove_all(folder / "Applications");
    EXPECT_TRUE(reader.genApps().empty());
    EXPECT_EQ(zv::testing::ReadFile(folder / "cache/apps/apps.plist"), before);
}

// Bundles a user makes between two looks come out a bounded number a look, the rest at the next;
// the system's folders and the bundles already known are not bounded.
TEST_F(AppGeneratorTest, ALookTakesABoundedNumberOfNewBundlesFromAUsersFolder) {
    Bundle("Applications/Safari.app");
    Bundle("home/ada/Applications/Known.app");
    folder.Write("passwd", "ada:x:1001:1001::" + Root("home/ada") + ":/bin/sh\n");
    // The last argument limits a look to 3 new bundles from a user's folder.
    AppChangeEventGenerator changes(std::make_shared<AppGenerator>(
        Root("cache"), std::vector<std::string>{Root("Applications")}, folder / "passwd", 3));
    // The first call sets the baseline with Safari.app and Known.app, so that neither counts as
    // new below.
    ASSERT_TRUE(changes.genAppChangeEvents());
    for (const char* name : {"A", "B", "C", "D", "E"}) {
        Bundle("home/ada/Applications/" + std::string(name) + ".app");
        Bundle("Applications/" + std::string(name) + ".app");
    }
    // Every call of this lambda makes a new scan, so the order and number of calls matter. It
    // counts changes by their method and by whether the path lies under the homes.
    const auto counts = [&] {
        std::map<std::pair<AppChangeMethod, bool>, int> count;
        for (const auto& [method, app] : changes.genAppChangeEvents().value_or(std::vector<AppChange>{})) {
            ++count[{method, app->properties.at("app_path").starts_with(Root("home"))}];
        }
        return count;
    };
    const auto installed = [](bool users) { return std::pair{AppChangeMethod::Installation, users}; };
    // Five new bundles lie in both places. The system folder gives all 5, the user's gives 3 and
    // leaves 2, which come with the next call; the call after that finds nothing.
    EXPECT_EQ(counts(), (std::map<std::pair<AppChangeMethod, bool>, int>{{installed(false), 5}, {installed(true), 3}}));
    EXPECT_TRUE(
        log.has(Logger::info, "Left 2 new applications in " + Root("home/ada/Applications") + " to the next look."));
    EXPECT_EQ(counts(), (std::map<std::pair<AppChangeMethod, bool>, int>{{installed(true), 2}}));
    EXPECT_TRUE(counts().empty());
}

// Asked user by user, a scan read the password file once per account and once more.
TEST_F(AppGeneratorTest, AScanReadsThePasswordFileOnceWhateverTheAccounts) {
    // Only the last of the 3000 users has a bundle, so the scan must get through all the accounts
    // to find it.
    std::string accounts = "root:x:0:0::/root:/bin/sh\n";
    for (int user = 0; user < 3000; ++user) {
        accounts += "user" + std::to_string(user) + ":x:" + std::to_string(2000 + user) +
                    ":100::" + Root(("home/user" + std::to_string(user)).c_str()) + ":/bin/sh\n";
    }
    const auto passwd = folder.Write("etc/passwd", accounts);
    Bundle("home/user2999/Applications/Last.app");
    AppGenerator generator(Root("cache"), {Root("Applications")}, passwd);
    // Starts counting after the password file has been written, so the count covers the scan
    // alone. The file sits in a folder of its own to be watched there.
    zv::testing::FileOpens opens({folder / "etc"});
    EXPECT_EQ(Paths(generator.genApps()), (std::vector<std::string>{Root("home/user2999/Applications/Last.app")}));
    EXPECT_EQ(opens.take()[passwd], 1);
}

TEST_F(AppGeneratorTest, ABundleNamedInLatin1IsCachedWhole) {
    Bundle("Applications/caf\xe9.app");
    // The generator is gone after this statement, so the paths read below come from the file. Both
    // must still hold the byte E9, which is not valid UTF-8 by itself.
    Make(Root("cache")).genApps();
    auto reader = Make(Root("cache"));
    const auto read = reader.retrieveCachedAppSearchResult();
    ASSERT_TRUE(read);
    EXPECT_EQ(Paths(*read), std::vector<std::string>{Root("Applications/caf\xe9.app")});
    EXPECT_EQ(read->front()->properties.at("app_plist"), Root("Applications/caf\xe9.app/Contents/Info.plist"));
}

TEST_F(AppGeneratorTest, CacheFailuresAreLogged) {
    Bundle("Applications/Safari.app");
    auto none = Make("");
    EXPECT_FALSE(none.retrieveCachedAppSearchResult());
    // Without a cache path the scan still returns its bundle and merely logs that it can't save,
    // which gives the second of the two equal lines below.
    EXPECT_EQ(none.genApps().size(), 1u);
    auto missing = Make(Root("cache"));
    // A path that is set but has no file yet answers nothing and logs nothing, as the exact list
    // of lines below shows.
    EXPECT_FALSE(missing.retrieveCachedAppSearchResult());
    // A well-formed list whose value is an integer where a text is expected is refused as a whole.
    folder.Write("cache/apps.plist", "<plist><array><dict><key>a</key><integer>1</integer></dict></array></plist>");
    EXPECT_FALSE(missing.retrieveCachedAppSearchResult());
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Error: The app list cache path is not set.",
                                                     "Error: The app list cache path is not set.",
                                                     "Error: Exception happened when decoding cache file."}));
}

// An application folder in a user's home holds what the user put there: a bundle whose
// information list is planted is listed without its attributes, with its line, and the other
// bundles of the scan keep theirs.
class AppGeneratorPlanted : public AppGeneratorTest,
                            public ::testing::WithParamInterface<testing::PlantedFiles::Kind> {};

TEST_P(AppGeneratorPlanted, APlantedInformationListIsSkippedAndTheOtherBundlesRead) {
    testing::PlantedFiles planted(folder.Write("elsewhere/Info.plist", Fixture("Info-safari.plist")),
                                  CommonUtils::kLargestPropertyList);
    Bundle("home/ada/Applications/A.app");
    const auto plist = planted.plant(GetParam(), folder / "home/ada/Applications/B.app/Contents/Info.plist");
    auto generator = Make(Root("cache"));
    std::map<std::string, std::map<std::string, std::string>> byName;
    EXPECT_TRUE(planted.runWithin([&] {
        for (const auto& app : generator.genApps()) {
            byName[std::filesystem::path(app->properties.at("app_path")).filename()] = app->properties;
        }
    }));
    EXPECT_EQ(byName["A.app"]["copyright"], "Copyright 2003-2026 Example Inc.");
    EXPECT_EQ(byName["B.app"], (std::map<std::string, std::string>{{"app_path", Root("home/ada/Applications/B.app")},
                                                                   {"app_plist", plist.string()}}));
    EXPECT_TRUE(log.has(Logger::warning, planted.skippedLine(GetParam(), plist)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, AppGeneratorPlanted, ::testing::ValuesIn(testing::PlantedFiles::kinds()),
                         [](const auto& info) { return testing::PlantedFiles::nameOf(info.param); });

}  // namespace
}  // namespace macosnative
