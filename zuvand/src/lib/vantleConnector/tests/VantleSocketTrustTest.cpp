/*
 * Checks which folders above a socket path make it unacceptable. FolderRefusal returns a reason as
 * text, or nothing when the folders pass, and the tests look for a telling part of that reason.
 * They work on real folders under /Library and change owners, so they need root.
 */
#include "src/lib/vantleConnector/VantleSocketTrust.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "testing/TempFolder.h"

namespace telemetry {
namespace {

namespace fs = std::filesystem;

struct FolderCase {
    const char* name;
    // Runs once the folders exist and spoils one of them.
    void (*prepare)(const fs::path& folder);
    const char* refusal;  // null: trusted
};

void Nothing(const fs::path&) {}
void GroupWritable(const fs::path& folder) {
    fs::permissions(folder, fs::perms::group_write, fs::perm_options::add);
}
// Changes the parent only, so the check has to look above the socket's own folder. The sticky bit
// does not excuse the write permission.
void OthersWritableParent(const fs::path& folder) {
    fs::permissions(folder.parent_path(), fs::perms::others_write | fs::perms::sticky_bit, fs::perm_options::add);
}
void OwnedByAUser(const fs::path& folder) {
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
}

TEST(VantleSocketTrustTest, EveryFolderUpToTheRootMustBeRootOwnedAndClosedToOthers) {
    const FolderCase cases[] = {
        {"root-owned folders", &Nothing, nullptr},
        {"group-writable socket folder", &GroupWritable, "is writable by group or others"},
        {"sticky world-writable parent", &OthersWritableParent, "is writable by group or others"},
        {"socket folder owned by a user", &OwnedByAUser, "is owned by user 65534, not root"},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = "/Library/trust-test";
        const fs::path folder = base / "Data" / "Socket";
        fs::create_directories(folder);
        c.prepare(folder);
        // No socket is ever created here; the verdict rests on the folders.
        const auto refusal = VantleSocketTrust::FolderRefusal((folder / "agent.sock").string());
        if (c.refusal == nullptr) {
            EXPECT_FALSE(refusal) << *refusal;
        } else {
            ASSERT_TRUE(refusal);
            EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
        }
        // create_directories leaves existing folders as they are, so without this the next case
        // would inherit the changed owner or permissions.
        fs::remove_all(base);
    }
}

TEST(VantleSocketTrustTest, LinkedFolderIsJudgedWhereItLeads) {
    zv::testing::TempFolder elsewhere;  // under the world-writable /tmp
    fs::create_directories("/Library/linked");
    fs::create_directory_symlink(elsewhere.path(), "/Library/linked/Socket");
    const auto refusal = VantleSocketTrust::FolderRefusal("/Library/linked/Socket/agent.sock");
    ASSERT_TRUE(refusal);
    // The reason names /tmp, which does not occur in the path passed in, so the link was followed.
    EXPECT_NE(refusal->find("/tmp"), std::string::npos) << *refusal;
}

TEST(VantleSocketTrustTest, MissingFolderIsRefused) {
    // A folder that cannot be examined counts as refused, not as passed.
    EXPECT_TRUE(VantleSocketTrust::FolderRefusal("/Library/no such folder/agent.sock"));
}

}  // namespace
}  // namespace telemetry
