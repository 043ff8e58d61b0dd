/*
 * Checks the temporary folder used by the other tests, and the file helpers beside it: creation,
 * reading and writing, listing, and removal with the object's lifetime. The last test tells
 * writing a file in place from replacing it by comparing inode numbers.
 */
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "testing/Files.h"

namespace zv::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempFolderTest, AFreshEmptyFolderOfItsOwn) {
    TempFolder one;
    TempFolder two;
    EXPECT_TRUE(fs::is_directory(one.path()));
    EXPECT_NE(one.path(), two.path());
    EXPECT_TRUE(one.Names().empty());
    EXPECT_EQ(FileMode(one.path()), 0700u);
}

TEST(TempFolderTest, WritesReadsAndListsFiles) {
    TempFolder folder;
    const auto nested = folder.Write("a/b/c.txt", "nested");
    EXPECT_EQ(nested, folder / "a/b/c.txt");
    EXPECT_EQ(folder.Read("a/b/c.txt"), "nested");
    // The length is given because the literal starts with a zero byte; without it the string would
    // be empty. The six bytes are that zero and "bytes".
    folder.Write("z", std::string("\0bytes", 6));
    EXPECT_EQ(folder.Read("z"), std::string("\0bytes", 6));
    // One byte shorter than the old content: a write that failed to truncate would read back as
    // "shorts".
    folder.Write("z", "short");
    EXPECT_EQ(folder.Read("z"), "short") << "written over, not appended";
    // A missing file reads as empty, so Read alone cannot tell it from an empty one.
    EXPECT_EQ(folder.Read("absent"), "");
    // Only the top level is listed: "a" appears, the file nested below it does not.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a", "z"}));
    EXPECT_EQ(folder.Names("z"), std::vector<std::string>{"z"});
    EXPECT_TRUE(FileNames(folder / "absent").empty());
}

TEST(TempFolderTest, EverythingInItGoesWithIt) {
    // Held in an optional so that the destructor can be run in mid-test and its effect looked at.
    std::optional<TempFolder> folder(std::in_place);
    const fs::path path = folder->path();
    folder->Write("deep/down/file", "x");
    fs::create_symlink("/etc/hostname", path / "link");
    ::chmod((path / "deep/down").c_str(), 0500);
    // The innermost folder is now 0500, and without write permission a user other than root cannot
    // unlink the file in it. Removal has to get past that.
    folder.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_TRUE(fs::exists("/etc/hostname")) << "a link goes, not what it points to";
}

TEST(TempFolderTest, AFolderThatCannotBeMadeFailsLoudly) {
    EXPECT_THROW(TempFolder("/no/such/parent"), std::system_error);
}

TEST(FilesTest, ReplacingAFileGivesANewOneWritingInPlaceKeepsIt) {
    TempFolder folder;
    const auto path = folder.Write("file", "one");
    struct stat before {};
    ::stat(path.c_str(), &before);
    WriteFile(path, "two");
    struct stat inPlace {};
    ::stat(path.c_str(), &inPlace);
    // The same inode means the same file with new content, so anyone holding it open sees the
    // change.
    EXPECT_EQ(inPlace.st_ino, before.st_ino);
    ReplaceFile(path, "three");
    struct stat replaced {};
    ::stat(path.c_str(), &replaced);
    EXPECT_NE(replaced.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(path), "three");
    // Replacing must leave no helper file beside the new one.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace zv::testing
