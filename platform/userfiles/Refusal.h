#pragma once
// Why the road did not open something that exists: each is an error code of the category
// "userfiles", beside the system's own errors (ENOENT when nothing is there, EACCES when the
// owner may not read it).
//
//   if (error == platform::userfiles::Refusal::symbolicLink) ...
//   if (platform::userfiles::isRefusal(error)) log("Skipped " + name + ": " + error.message() + ".");
//
// Stateless; any thread.

#include <system_error>
#include <type_traits>

namespace platform::userfiles {

enum class Refusal {
    symbolicLink = 1,   // a link at some component of the name, not only the last
    notRegularFile,     // a FIFO, a socket, a device or a folder where a file was asked for
    notFolder,          // anything but a folder where a folder was asked for
    tooLarge,           // more bytes than the size limit of its kind, when opened or while read
    otherMount,         // the name leads onto another mount than the folder's own
    waitingFileSystem,  // a FUSE, network or automount file system: never entered
    outsideFolder,      // an absolute name, "..", or an empty component
    moved,              // a folder moved elsewhere while it was walked
};

const std::error_category& refusalCategory();
std::error_code make_error_code(Refusal refusal);
// Whether `error` is one of the reasons above, not the system's own error.
bool isRefusal(const std::error_code& error);
// Whether the error says that nothing is there (ENOENT, or ENOTDIR for a missing folder above).
bool isMissing(const std::error_code& error);

}  // namespace platform::userfiles

template <>
struct std::is_error_code_enum<platform::userfiles::Refusal> : std::true_type {};
