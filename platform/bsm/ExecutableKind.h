#pragma once
// What kind of program file an exec opened, read from the descriptor the kernel handed over. One
// execve opens its program first and then, in order, what that program needs to start: the
// interpreter a "#!" script names (itself a script or an ELF program), and the loader an ELF
// program names (PT_INTERP). The kind of each file says whether another open of the same execve
// follows it, so the opens of several execs of one process are told apart.
//
//   switch (executableKindOf(descriptor)) {
//       case ExecutableKind::script: ...           // its interpreter is opened next
//       case ExecutableKind::linkedProgram: ...    // its loader is opened next
//   }
//
// Reads the first bytes of the file and, of an ELF file of this machine's byte order, its program
// headers and dynamic section (a few KiB at most) with pread, so the descriptor's offset is left
// as it was. Stateless; any thread.

namespace platform::bsm {

enum class ExecutableKind {
    script,         // begins with "#!"
    linkedProgram,  // an ELF file that names a loader
    loader,         // an ELF shared object without a loader of its own and with a soname
    program,        // any other ELF file: a program linked statically (position-independent or not)
    other,          // neither, or unreadable: a format the kernel hands to another handler, or none
};

ExecutableKind executableKindOf(int descriptor);

}  // namespace platform::bsm
