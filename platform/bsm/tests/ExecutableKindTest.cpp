/*
 * Checks how executableKindOf sorts a file by its content, given only an open descriptor. The
 * samples are small files written here, this test's own binary and the loader that runs it, so no
 * ELF file has to be built by hand. Damaged copies of the binary show that a broken ELF file falls
 * back to other.
 */
#include "platform/bsm/ExecutableKind.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/Files.h"
#include "testing/TempFolder.h"
#include "testing/UniqueFd.h"

namespace platform::bsm {
namespace {

// The loader that started this test: the file mapped where the kernel says it was loaded.
std::string loaderOfThisProcess() {
    // The kernel gives zero here for a program started without a loader. No mapping then matches,
    // and the empty path fails the caller's assertion.
    const auto base = getauxval(AT_BASE);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, path;
        fields >> range >> permissions >> offset >> device >> inode >> path;
        // A line starts with a range such as 7f12a000-7f12c000, and only its first half, read as
        // hexadecimal, is compared with the base.
        if (std::stoull(range.substr(0, range.find('-')), nullptr, 16) == base) {
            return path;
        }
    }
    return {};
}

ExecutableKind kindOf(const std::filesystem::path& file) {
    const zv::testing::UniqueFd descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_GE(descriptor.get(), 0) << file;
    return executableKindOf(descriptor.get());
}

TEST(ExecutableKind, TellsAScriptALinkedProgramAndItsLoader) {
    zv::testing::TempFolder folder;
    EXPECT_EQ(kindOf(folder.Write("script", "#!/bin/sh\nexit 0\n")), ExecutableKind::script);
    // The two marker bytes alone make a script, while the single "#" in the next test does not.
    EXPECT_EQ(kindOf(folder.Write("bare", "#!")), ExecutableKind::script);
    EXPECT_EQ(kindOf("/proc/self/exe"), ExecutableKind::linkedProgram);
    const auto loader = loaderOfThisProcess();
    ASSERT_FALSE(loader.empty());
    EXPECT_EQ(kindOf(loader), ExecutableKind::loader);
    EXPECT_EQ(kindOf(ZV_EXITS_AT_ONCE), ExecutableKind::program);
}

TEST(ExecutableKind, AnythingElseOrACutElfFileIsOther) {
    zv::testing::TempFolder folder;
    EXPECT_EQ(kindOf(folder.Write("empty", "")), ExecutableKind::other);
    EXPECT_EQ(kindOf(folder.Write("text", "echo hello\n")), ExecutableKind::other);
    EXPECT_EQ(kindOf(folder.Write("one", "#")), ExecutableKind::other);
    const std::string elf = zv::testing::ReadFile("/proc/self/exe");
    ASSERT_GT(elf.size(), sizeof(Elf64_Ehdr));
    // The ELF header is whole, but the program headers it points to are missing.
    EXPECT_EQ(kindOf(folder.Write("header only", elf.substr(0, sizeof(Elf64_Ehdr)))), ExecutableKind::other);
    // A header that claims more program headers than a program has.
    std::string claims = elf.substr(0, 4096);
    // At 56 bytes each, 65535 program headers would take 3,669,960 bytes, far more than the 4096
    // kept here.
    const std::uint16_t many = 0xFFFF;
    std::memcpy(claims.data() + offsetof(Elf64_Ehdr, e_phnum), &many, sizeof many);
    EXPECT_EQ(kindOf(folder.Write("claims", claims)), ExecutableKind::other);
    // The other byte order is a program for another machine.
    std::string other = elf;
    other[EI_DATA] = other[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
    EXPECT_EQ(kindOf(folder.Write("other order", other)), ExecutableKind::other);
}

TEST(ExecutableKind, LeavesTheDescriptorsOffsetAlone) {
    const zv::testing::UniqueFd descriptor(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    // Starting at 7 also shows that the file is examined from its beginning, since a read from
    // here would miss the ELF magic.
    ASSERT_EQ(::lseek(descriptor.get(), 7, SEEK_SET), 7);
    EXPECT_EQ(executableKindOf(descriptor.get()), ExecutableKind::linkedProgram);
    EXPECT_EQ(::lseek(descriptor.get(), 0, SEEK_CUR), 7);
}

}  // namespace
}  // namespace platform::bsm
