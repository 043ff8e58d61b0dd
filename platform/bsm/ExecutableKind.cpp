// The ELF walk reads only fixed-size, bounded pieces: the header, at most kLargestHeaderCount
// program headers and the first kLargestDynamicEntries entries of the dynamic section.
#include "platform/bsm/ExecutableKind.h"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace platform::bsm {
namespace {

// A file that claims more headers is classed as `other`. For 64-bit files the bound means at most
// 64 * 56 = 3,584 bytes to allocate and read.
constexpr std::size_t kLargestHeaderCount = 64;
// A longer section is cut here, not rejected: 512 entries of 16 bytes are 8,192 bytes in a 64-bit
// file, and a soname after them goes unseen.
constexpr std::size_t kLargestDynamicEntries = 512;

// All or nothing: a short read goes on at the offset it reached, and the end of the file before
// `size` bytes is a failure. The buffer may be partly filled then, so callers use it only after
// true.
bool readAt(int descriptor, void* into, std::size_t size, off_t offset) {
    auto* bytes = static_cast<char*>(into);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t read = ::pread(descriptor, bytes + got, size - got, offset + static_cast<off_t>(got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(read);
    }
    return true;
}

// The two structs give the templates below the record layouts of each ELF class, whose sizes
// differ: a program header takes 32 bytes here and 56 in Elf64.
struct Elf32 {
    using Header = Elf32_Ehdr;
    using ProgramHeader = Elf32_Phdr;
    using Dynamic = Elf32_Dyn;
};

struct Elf64 {
    using Header = Elf64_Ehdr;
    using ProgramHeader = Elf64_Phdr;
    using Dynamic = Elf64_Dyn;
};

template <typename Elf>
bool namesItself(int descriptor, const typename Elf::ProgramHeader& dynamic) {
    const std::size_t count =
        std::min<std::size_t>(dynamic.p_filesz / sizeof(typename Elf::Dynamic), kLargestDynamicEntries);
    std::vector<typename Elf::Dynamic> entries(count);
    // An empty section, or one that cannot be read in full, counts as having no soname, so
    // elfKindOf() answers `program` and not `loader`.
    if (count == 0 ||
        !readAt(descriptor, entries.data(), count * sizeof entries[0], static_cast<off_t>(dynamic.p_offset))) {
        return false;
    }
    for (const auto& entry : entries) {
        if (entry.d_tag == DT_NULL) {
            break;
        }
        if (entry.d_tag == DT_SONAME) {
            return true;
        }
    }
    return false;
}

template <typename Elf>
ExecutableKind elfKindOf(int descriptor) {
    typename Elf::Header header{};
    // The table is read as an array of ProgramHeader, so an entry size other than the struct's
    // would shift every header after the first.
    if (!readAt(descriptor, &header, sizeof header, 0) || header.e_phentsize != sizeof(typename Elf::ProgramHeader) ||
        header.e_phnum == 0 || header.e_phnum > kLargestHeaderCount) {
        return ExecutableKind::other;
    }
    std::vector<typename Elf::ProgramHeader> programHeaders(header.e_phnum);
    if (!readAt(descriptor, programHeaders.data(), programHeaders.size() * sizeof programHeaders[0],
                static_cast<off_t>(header.e_phoff))) {
        return ExecutableKind::other;
    }
    const typename Elf::ProgramHeader* dynamic = nullptr;
    for (const auto& programHeader : programHeaders) {
        // This decides at once, wherever the header stands: a shared object with both an
        // interpreter and a soname is a linkedProgram.
        if (programHeader.p_type == PT_INTERP) {
            return ExecutableKind::linkedProgram;
        }
        if (programHeader.p_type == PT_DYNAMIC) {
            dynamic = &programHeader;
        }
    }
    // A static position-independent program is ET_DYN with a dynamic section too; only the soname
    // tells a loader from it.
    if (header.e_type == ET_DYN && dynamic && namesItself<Elf>(descriptor, *dynamic)) {
        return ExecutableKind::loader;
    }
    return ExecutableKind::program;
}

// Headers are read straight into native structs without swapping bytes, so files of the other byte
// order are turned away before any field is used.
constexpr unsigned char kNativeByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

}  // namespace

ExecutableKind executableKindOf(int descriptor) {
    unsigned char identity[EI_NIDENT] = {};
    // Two bytes first, because a script may be shorter than the 16 bytes of an ELF identity:
    // "#!/bin/sh" with its newline is 10 bytes, and the longer read would fail on it.
    if (!readAt(descriptor, identity, 2, 0)) {
        return ExecutableKind::other;
    }
    if (identity[0] == '#' && identity[1] == '!') {
        return ExecutableKind::script;
    }
    if (!readAt(descriptor, identity, sizeof identity, 0) || std::memcmp(identity, ELFMAG, SELFMAG) != 0 ||
        identity[EI_DATA] != kNativeByteOrder) {
        return ExecutableKind::other;
    }
    switch (identity[EI_CLASS]) {
        case ELFCLASS64:
            return elfKindOf<Elf64>(descriptor);
        case ELFCLASS32:
            return elfKindOf<Elf32>(descriptor);
        default:
            return ExecutableKind::other;
    }
}

}  // namespace platform::bsm
