// The road in a temporary folder: links at every depth, names outside the folder, what is not a
// regular file, sizes, modes whatever the umask, placing, and tree removal at any depth.
#include "platform/userfiles/Folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/userfiles/Refusal.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"
#include "testing/TestName.h"

namespace platform::userfiles {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link would answer with its own mode, not its target's. The mask keeps the
// sticky bit along with the permissions, which the 01777 check needs.
mode_t ModeOf(const fs::path& path) {
    struct stat facts {};
    EXPECT_EQ(::lstat(path.c_str(), &facts), 0) << path;
    return facts.st_mode & 07777;
}

// `depth` folders "d", each in the one before, below `top`: deeper than a path may name.
void MakeChain(const fs::path& top, int depth) {
    // Each level adds the two characters "/d", so 3500 levels make about 7000, past Linux's
    // 4096-byte path limit. Hence mkdirat and openat relative to the last folder, with the
    // previous one closed at each step.
    fs::create_directory(top);
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth && folder >= 0; ++level) {
        ASSERT_EQ(::mkdirat(folder, "d", 0755), 0);
        const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    // A failed openat leaves -1 here, which also ends the loop early; this check turns a chain cut
    // short into a failure.
    ASSERT_GE(folder, 0);
    ::close(folder);
}

class FolderTest : public ::testing::Test {
protected:
    Folder Opened(const fs::path& path) {
        std::error_code error;
        auto folder = Folder::open(path, error);
        EXPECT_TRUE(folder) << path << ": " << error.message();
        return std::move(*folder);
    }

    zv::testing::TempFolder m_root;
};

// A link planted at one component of the way to a report: each is refused, wherever it is.
struct LinkedWay {
    // Becomes the suffix of the test's name, so it may hold letters and digits but no spaces or
    // dashes.
    std::string name;
    std::string linkAt;  // below the temporary folder
    std::string start;   // the folder opened from "/", below the temporary folder
    std::string file;    // the file read beneath it
};

class LinkAtEveryDepth : public FolderTest, public ::testing::WithParamInterface<LinkedWay> {};

TEST_P(LinkAtEveryDepth, IsRefusedAsALink) {
    m_root.Write("secret/Logs/Reports/report.crash", "root's own\n");
    const LinkedWay& way = GetParam();
    const fs::path link = m_root / way.linkAt;
    fs::create_directories(link.parent_path());
    // The link must lead to something real, or the read could fail merely because nothing is
    // there. For linkAt "home/Logs/Reports" the relative part is "Logs/Reports", so the target is
    // "secret/Logs/Reports", which holds the report.
    const fs::path target = m_root / "secret" / fs::relative(way.linkAt, "home");
    fs::create_directory_symlink(target, link);

    std::error_code error;
    std::string bytes;
    auto start = Folder::open(m_root / way.start, error);
    // With the link at or above the start folder, the open itself has to fail and `error` comes
    // from it. With the link further down, the open succeeds and the read supplies the error.
    if (start) {
        error = start->readFile(way.file, 1 << 20, bytes);
    }
    EXPECT_EQ(error, Refusal::symbolicLink) << error.message();
    // The right error is not enough: no byte of the linked file may have reached the caller
    // either.
    EXPECT_TRUE(bytes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LinkAtEveryDepth,
    ::testing::Values(LinkedWay{"StartFolder", "home/Logs", "home/Logs", "Reports/report.crash"},
                      LinkedWay{"ParentOfTheStart", "home/Logs", "home/Logs/Reports", "report.crash"},
                      LinkedWay{"FolderBeneath", "home/Logs", "home", "Logs/Reports/report.crash"},
                      LinkedWay{"DeepFolderBeneath", "home/Logs/Reports", "home", "Logs/Reports/report.crash"},
                      LinkedWay{"TheFileItself", "home/Logs/Reports/report.crash", "home",
                                "Logs/Reports/report.crash"}),
    [](const auto& info) { return info.param.name; });

TEST_F(FolderTest, ReadsARegularFileAndRefusesWhatIsNot) {
    m_root.Write("folder/plain.txt", "plain");
    m_root.Write("folder/big.bin", std::string(4097, 'x'));
    fs::create_directory(m_root / "folder/sub");
    ASSERT_EQ(::mkfifo((m_root / "folder/fifo").c_str(), 0600), 0);
    const Folder folder = Opened(m_root / "folder");

    // Old content in the buffer shows that a read replaces the text rather than adding to it.
    std::string bytes = "left from before";
    // The limit is inclusive: five bytes pass a limit of 5, while the 4097 bytes of big.bin fail a
    // limit of 4096 below. readFile returns an error code, so false means success.
    EXPECT_FALSE(folder.readFile("plain.txt", 5, bytes));
    EXPECT_EQ(bytes, "plain");
    // A FIFO nobody writes is refused at once, not waited on.
    EXPECT_EQ(folder.readFile("fifo", 100, bytes), Refusal::notRegularFile);
    // A refused read also empties the text; "plain" from the read before must not pass for the
    // FIFO's content.
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(folder.readFile("sub", 100, bytes), Refusal::notRegularFile);
    EXPECT_EQ(folder.readFile("big.bin", 4096, bytes), Refusal::tooLarge);
    EXPECT_EQ(folder.readFile("absent", 100, bytes), std::errc::no_such_file_or_directory);
    std::error_code error;
    // A plain non-blocking open for writing would answer ENXIO for a FIFO without a reader; the
    // caller is to get the road's own reason instead.
    EXPECT_FALSE(folder.openFile("fifo", FileAccess::append, error));
    EXPECT_EQ(error, Refusal::notRegularFile);
    EXPECT_FALSE(folder.folder("plain.txt", error));
    EXPECT_EQ(error, Refusal::notFolder);
}

// A file is read whole whatever its size and whatever the text held before, and a file opened
// for the caller blocks as files do, though the road opens it without waiting.
TEST_F(FolderTest, ReadsEveryByteOfAFileOfAnySizeAndHandsOnBlockingFiles) {
    const Folder folder = Opened(m_root.path());
    // Longer than the first sizes read and shorter than the last, so the text has to shrink as
    // well as grow; a leftover '?' would show in the comparison.
    std::string bytes(70000, '?');
    // Empty, one byte, and sizes at and around 4096 and 65536, where a reader working in blocks is
    // likely to slip.
    for (const std::size_t size : {0, 1, 4095, 4096, 4097, 65536, 200001}) {
        std::string text(size, 'a');
        for (std::size_t at = 0; at < size; ++at) {
            // The pattern repeats every 26 bytes, which does not divide 4096: byte 4096 is 'o'
            // (4096 % 26 is 14), so a block repeated or misplaced by 4096 bytes does not compare
            // equal.
            text[at] = static_cast<char>('a' + at % 26);
        }
        m_root.Write("sized.bin", text);
        // The limit is the exact size, so a file that just fits must pass, including an empty file
        // with a limit of 0.
        EXPECT_FALSE(folder.readFile("sized.bin", size, bytes)) << size;
        EXPECT_EQ(bytes, text) << size;
    }

    std::error_code error;
    const Descriptor file = folder.openFile("sized.bin", FileAccess::read, error);
    ASSERT_TRUE(file) << error.message();
    EXPECT_EQ(::fcntl(file.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(FolderTest, RefusesEveryNameOutsideItsFolder) {
    m_root.Write("folder/a/file", "x");
    m_root.Write("outside", "x");
    const Folder folder = Opened(m_root / "folder");
    // Names are judged by their spelling, not by where they lead: "a//file" and "./a/file" would
    // reach a file inside the folder, yet they are refused like "../outside".
    for (const char* name : {"../outside", "a/../../outside", "/etc/passwd", "", "a//file", "a/", "./a/file", "."}) {
        std::string bytes;
        EXPECT_EQ(folder.readFile(name, 100, bytes), Refusal::outsideFolder) << name;
        std::error_code error;
        EXPECT_FALSE(folder.folder(name, error)) << name;
        EXPECT_EQ(error, Refusal::outsideFolder) << name;
        EXPECT_EQ(folder.remove(name), Refusal::outsideFolder) << name;
    }
    // Shows that the refused remove of "../outside" had no effect, beyond returning the right
    // code.
    EXPECT_TRUE(fs::exists(m_root / "outside"));
}

TEST_F(FolderTest, ListsEachEntryWithItsOwnKind) {
    m_root.Write("folder/file", "x");
    fs::create_directory(m_root / "folder/sub");
    fs::create_directory_symlink("/etc", m_root / "folder/link");
    ASSERT_EQ(::mkfifo((m_root / "folder/fifo").c_str(), 0600), 0);
    const Folder folder = Opened(m_root / "folder");

    std::error_code error;
    auto entries = folder.entries(error);
    ASSERT_FALSE(error) << error.message();
    // A directory lists its entries in no set order; sorted by name they are fifo, file, link,
    // sub, which the indexes below rely on.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "fifo");
    EXPECT_EQ(entries[0].kind, EntryKind::other);
    EXPECT_EQ(entries[1].kind, EntryKind::file);
    EXPECT_EQ(entries[2].name, "link");
    // The link leads to a folder but is listed as a link, so a walk over the entries does not take
    // it for a folder to enter.
    EXPECT_EQ(entries[2].kind, EntryKind::link);
    EXPECT_EQ(entries[3].kind, EntryKind::folder);

    // Three of the four entries are asked for, and `more` has to tell that the list was cut.
    bool more = false;
    EXPECT_EQ(folder.entries(error, 3, &more).size(), 3u);
    EXPECT_TRUE(more);
    EXPECT_EQ(folder.kindOf("link", error), EntryKind::link);
}

TEST_F(FolderTest, MakesFoldersAndFilesWithExactlyTheirModeWhateverTheUmask) {
    const Folder folder = Opened(m_root.path());
    // Under this umask a plain mkdir with 01777 would give 01700, and a file asked for with 0666
    // would get 0600. The umask belongs to the whole process, so it is put back before the first
    // ASSERT, which could leave the test early.
    const mode_t previous = ::umask(077);
    std::error_code error;
    auto made = folder.makeFolder("shared", 01777, error);
    auto file = folder.createFile("lock", FileAccess::readWrite, 0666, error);
    ::umask(previous);
    ASSERT_TRUE(made) << error.message();
    ASSERT_TRUE(file) << error.message();
    EXPECT_EQ(ModeOf(m_root / "shared"), 01777u);
    EXPECT_EQ(ModeOf(m_root / "lock"), 0666u);

    EXPECT_FALSE(folder.createFile("lock", FileAccess::readWrite, 0600, error));
    EXPECT_EQ(error, std::errc::file_exists);
    // A link already at the name counts as taken: creation neither follows it to "shared" nor
    // replaces it.
    fs::create_directory_symlink(m_root / "shared", m_root / "linked");
    EXPECT_FALSE(folder.createFile("linked", FileAccess::readWrite, 0600, error));
    EXPECT_FALSE(folder.makeFolder("linked", 0700, error));
    EXPECT_EQ(error, std::errc::file_exists);
}

TEST_F(FolderTest, PutsAFolderInPlaceOfWhateverIsThere) {
    const Folder folder = Opened(m_root.path());
    std::error_code error;
    std::string made;
    ASSERT_TRUE(folder.makeUnguessableFolder(".endpoint-", 0755, made, error)) << error.message();
    // The ten characters of the prefix and sixteen generated ones; `made` receives the full name.
    EXPECT_EQ(made.size(), std::string(".endpoint-").size() + 16);
    m_root.Write(made + "/socket", "ours");
    // Starts as true so that the call has to set it to false itself when the name was free.
    bool displaced = true;
    ASSERT_FALSE(folder.putInPlace(made, "endpoint", displaced));
    EXPECT_FALSE(displaced);
    EXPECT_EQ(m_root.Read("endpoint/socket"), "ours");

    // Something of somebody else's at the name comes out, and ours goes in.
    fs::remove_all(m_root / "endpoint");
    m_root.Write("endpoint/theirs", "theirs");
    // The first folder now has the name "endpoint", so `made` takes a new name for the second
    // round.
    ASSERT_TRUE(folder.makeUnguessableFolder(".endpoint-", 0755, made, error));
    m_root.Write(made + "/socket", "ours");
    ASSERT_FALSE(folder.putInPlace(made, "endpoint", displaced));
    EXPECT_TRUE(displaced);
    EXPECT_EQ(m_root.Read("endpoint/socket"), "ours");
    // The two names are exchanged: what stood at "endpoint" is now under the temporary name,
    // whole, and the caller decides what becomes of it.
    EXPECT_EQ(m_root.Read(made + "/theirs"), "theirs");
    EXPECT_EQ(folder.rename(made, "endpoint"), std::errc::file_exists) << "never over what is there";
    EXPECT_TRUE(folder.rename(made, "endpoint.aside") == std::error_code());
    EXPECT_EQ(m_root.Read("endpoint.aside/theirs"), "theirs");
}

TEST_F(FolderTest, RemovesATreeOfAnyDepthWithFewDescriptorsAndNeverWhatALinkNames) {
    m_root.Write("kept/precious", "x");
    MakeChain(m_root / "tree", 3500);
    // These entries sit near the top because they are made by path, which could not reach the
    // lower levels. They put files and links beside folders on the way, so the walk meets mixed
    // levels.
    m_root.Write("tree/file", "x");
    m_root.Write("tree/d/file", "x");
    fs::create_directory_symlink(m_root / "kept", m_root / "tree/d/d/link-to-kept");
    fs::create_symlink(m_root / "kept/precious", m_root / "tree/d/link-to-precious");

    // The descriptor limit holds for a whole process, so it is lowered in a child and the other
    // tests keep theirs.
    const auto outcome = zv::testing::RunCheckedInChild([&] {
        // Far fewer descriptors than levels: the walk holds one folder open at a time.
        const rlimit few{32, 32};
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
        std::error_code error;
        auto folder = Folder::open(m_root.path(), error);
        ASSERT_TRUE(folder) << error.message();
        std::vector<std::string> stayed;
        // A problem with a single entry goes to the callback while the walk goes on, so the
        // returned code and the list of what stayed are both checked.
        EXPECT_FALSE(folder->removeTree("tree", [&](const std::string& path, const std::error_code& why) {
            stayed.push_back(path + ": " + why.message());
        }));
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(stayed.empty()) << stayed.front();
    });
    // Checks failing in the child do not reach this process by themselves; they show in its exit
    // code and output.
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_FALSE(fs::exists(m_root / "tree"));
    // Both links, one to the folder and one to the file, went with the tree, and what they named
    // is still there.
    EXPECT_EQ(m_root.Read("kept/precious"), "x");
}

TEST_F(FolderTest, ReadsAFileAtAnAbsolutePathAndRefusesALinkedFolderAbove) {
    m_root.Write("config/zuvand.toml", "a = 1\n");
    fs::create_directory_symlink(m_root / "config", m_root / "linked");
    std::string bytes;
    EXPECT_FALSE(readFileAt(m_root / "config/zuvand.toml", 100, bytes));
    EXPECT_EQ(bytes, "a = 1\n");
    // The link leads to the very file just read without trouble, so the refusal is due to the link
    // on the way, not to the file.
    EXPECT_EQ(readFileAt(m_root / "linked/zuvand.toml", 100, bytes), Refusal::symbolicLink);
    // A file that is not there gives a system error, which callers can tell from a refusal.
    EXPECT_TRUE(isMissing(readFileAt(m_root / "config/absent.toml", 100, bytes)));
}

}  // namespace
}  // namespace platform::userfiles
