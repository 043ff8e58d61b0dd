/*
 * Runs one check over a table of type names and the kinds they should have. Each row tests both
 * the kind itself and mayWait, so the two functions cannot drift apart unnoticed for the names
 * listed.
 */
#include "platform/procfs/FileSystemKind.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/TestName.h"

namespace platform::procfs {
namespace {

struct Typed {
    std::string type;
    FileSystemKind kind;
};

class FileSystemKinds : public ::testing::TestWithParam<Typed> {};

TEST_P(FileSystemKinds, OnlyWhatTheKernelAnswersAloneIsLocal) {
    // The string inside the parameter owns the text, so the view passed here stays valid through
    // the call.
    EXPECT_EQ(kindOfFileSystem(GetParam().type), GetParam().kind);
    EXPECT_EQ(mayWait(GetParam().type), GetParam().kind != FileSystemKind::local);
}

// "fusectl" and "nfsd" begin like listed names yet are local, which guards against loosening the
// match to a bare prefix. GoogleTest wants unique case names made of letters, digits and
// underscores, and "fuse.gvfsd-fuse" has other characters, hence the name function at the end.
INSTANTIATE_TEST_SUITE_P(
    Types, FileSystemKinds,
    ::testing::Values(Typed{"ext4", FileSystemKind::local}, Typed{"xfs", FileSystemKind::local},
                      Typed{"btrfs", FileSystemKind::local}, Typed{"vfat", FileSystemKind::local},
                      Typed{"tmpfs", FileSystemKind::local}, Typed{"overlay", FileSystemKind::local},
                      Typed{"proc", FileSystemKind::local}, Typed{"fusectl", FileSystemKind::local},
                      Typed{"nfsd", FileSystemKind::local}, Typed{"fuse", FileSystemKind::served},
                      Typed{"fuseblk", FileSystemKind::served}, Typed{"fuse.sshfs", FileSystemKind::served},
                      Typed{"fuse.gvfsd-fuse", FileSystemKind::served}, Typed{"virtiofs", FileSystemKind::served},
                      Typed{"nfs", FileSystemKind::network}, Typed{"nfs4", FileSystemKind::network},
                      Typed{"cifs", FileSystemKind::network}, Typed{"smb3", FileSystemKind::network},
                      Typed{"9p", FileSystemKind::network}, Typed{"ceph", FileSystemKind::network},
                      Typed{"glusterfs", FileSystemKind::network}, Typed{"gpfs", FileSystemKind::network},
                      Typed{"beegfs", FileSystemKind::network}, Typed{"autofs", FileSystemKind::automount}),
    [](const auto& info) { return zv::testing::TestName(info.param.type); });

}  // namespace
}  // namespace platform::procfs
