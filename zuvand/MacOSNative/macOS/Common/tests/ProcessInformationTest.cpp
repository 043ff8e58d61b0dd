/*
 * Checks version parsing, process enumeration, bundle lookup and the search for a tool on a path.
 * The C++ functions are given files in a temporary folder, so their results are exact. The PI_
 * functions hand out Core Foundation objects, and some of them describe the running machine, so
 * there the tests check only what holds on any host. Objects that come back from a PI_ call or
 * from makeString are released by the test that got them.
 */
#include "MacOSNative/macOS/Common/ProcessInformation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/plist/CFNumber.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

// Needs a non-null CFString, as the cast result is used unchecked. The text returned is a copy and
// stays valid after the string is released.
std::string textOf(CFStringRef string) {
    return platform::cf::CastRef<platform::cf::String>(string)->Utf8();
}

// Returns an owned reference, which the caller must release.
CFStringRef makeString(const std::string& text) {
    return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

std::filesystem::path executableAt(const zv::testing::TempFolder& folder, const std::string& name) {
    const auto path = folder.Write(name, "#!/bin/sh\n");
    // The execute bits matter: which passes over a file that lacks them.
    chmod(path.c_str(), 0755);
    return path;
}

const char* kInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleExecutable</key><string>Example</string></dict></plist>
)";

TEST(ProcessInformation, VersionNumbersOfVersionTexts) {
    struct Case {
        const char* text;
        std::optional<std::array<std::int64_t, 3>> numbers;
    } cases[] = {
        {"12", std::array<std::int64_t, 3>{12, 0, 0}},
        {"22.04", std::array<std::int64_t, 3>{22, 4, 0}},
        {"6.1.0-18-amd64", std::array<std::int64_t, 3>{6, 1, 0}},
        {"14.2.1.7", std::array<std::int64_t, 3>{14, 2, 1}},
        {"rolling", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(versionNumbers(c.text), c.numbers) << c.text;
    }
}

TEST(ProcessInformation, TheDistributionsVersionComesFirstThenTheKernels) {
    zv::testing::TempFolder folder;
    const auto release = folder.Write("os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    // An empty VERSION_ID counts as none, so the kernel's release decides, just as it does when
    // the file is missing.
    const auto without = folder.Write("other", "NAME=sid\nVERSION_ID=\"\"\n");
    EXPECT_EQ(operatingSystemVersion(release, "6.1.0"), (std::array<std::int64_t, 3>{12, 0, 0}));
    EXPECT_EQ(operatingSystemVersion(without, "6.1.0"), (std::array<std::int64_t, 3>{6, 1, 0}));
    EXPECT_EQ(operatingSystemVersion(folder / "missing", "5.10.2"), (std::array<std::int64_t, 3>{5, 10, 2}));
    EXPECT_FALSE(operatingSystemVersion(without, "unknown"));

    CFDictionaryRef version = PI_getOSVersion();
    ASSERT_NE(version, nullptr);
    // The numbers depend on the host, so only the presence of the keys is checked. The values are
    // borrowed from the dictionary and not released.
    for (const char* key : {"majorVersion", "minorVersion", "bugfixVersion"}) {
        CFStringRef name = makeString(key);
        EXPECT_NE(CFDictionaryGetValue(version, name), nullptr) << key;
        CFRelease(name);
    }
    CFRelease(version);
}

TEST(ProcessInformation, EnumeratesRunningProcessesWithoutZero) {
    CFArrayRef pids = PI_enumerateProcesses();
    ASSERT_NE(pids, nullptr);
    bool foundSelf = false;
    for (CFIndex i = 0; i < CFArrayGetCount(pids); ++i) {
        std::int64_t pid = -1;
        ASSERT_TRUE(
            CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(pids, i)), kCFNumberSInt64Type, &pid));
        EXPECT_NE(pid, 0);
        foundSelf = foundSelf || pid == getpid();
    }
    EXPECT_TRUE(foundSelf);
    CFRelease(pids);
}

TEST(ProcessInformation, FindsTheBundleWhoseExecutableIsThePath) {
    zv::testing::TempFolder folder;
    folder.Write("Applications/Example.app/Contents/Info.plist", kInfo);
    const auto executable = executableAt(folder, "Applications/Example.app/Contents/MacOS/Example");
    // Lies inside the bundle and is executable, but is not the file CFBundleExecutable names, so
    // it must not lead to the bundle.
    const auto tool = executableAt(folder, "Applications/Example.app/Contents/Resources/helper");

    EXPECT_EQ(findAppBundle(executable.string()), folder / "Applications/Example.app");
    EXPECT_FALSE(findAppBundle(tool.string()));
    EXPECT_FALSE(findAppBundle((folder / "nothing/here").string()));

    CFStringRef path = makeString(executable.string());
    CFStringRef bundle = PI_findAppBundle(path);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(textOf(bundle), (folder / "Applications/Example.app").string());
    CFRelease(bundle);
    CFRelease(path);
    EXPECT_EQ(PI_findAppBundle(nullptr), nullptr);
}

TEST(ProcessInformation, WhichWalksTheSearchPathInOrder) {
    zv::testing::TempFolder folder;
    const auto first = executableAt(folder, "a/tool");
    executableAt(folder, "b/tool");
    folder.Write("c/plain", "not executable");
    const std::string a = (folder / "a").string();
    const std::string b = (folder / "b").string();
    const std::string c = (folder / "c").string();

    // Folder c holds no tool and is passed over, then a comes before b. With b first, the next
    // line gets b's copy.
    EXPECT_EQ(which("tool", c + ":" + a + ":" + b), first.string());
    EXPECT_EQ(which("tool", b + ":" + a), (folder / "b/tool").string());
    EXPECT_FALSE(which("plain", c));
    EXPECT_FALSE(which("missing", a + ":" + b));

    // An empty element is the current directory.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(folder / "a");
    // The empty element between the two colons stands for a, the current folder, and comes before
    // b. The result is the bare name, with no folder in front.
    EXPECT_EQ(which("tool", c + "::" + b), "tool");
    // The current folder belongs to the whole process, so it is put back before other tests run
    // and before the temporary folder goes away.
    std::filesystem::current_path(before);

    CFStringRef name = makeString("sh");
    CFStringRef found = PI_which(name);
    ASSERT_NE(found, nullptr);
    // Where sh lies differs between machines, so the path found is only tested for being
    // executable.
    EXPECT_EQ(access(textOf(found).c_str(), X_OK), 0);
    CFRelease(found);
    CFRelease(name);
}

}  // namespace
}  // namespace macosnative
