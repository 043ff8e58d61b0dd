/*
 * Reduces a file's stat facts to a value that compares by equality. The path form calls stat,
 * answers absent when it fails, and otherwise hands the facts to the stat form.
 */
#include "MacOSNative/macOS/Common/FileStamp.h"

#include <sys/stat.h>

namespace macosnative {
namespace {

std::int64_t NanosecondsOf(const timespec& time) {
    // The seconds are widened to 64 bits before the multiplication, so a narrower time_t cannot
    // overflow in it; 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) {
        return std::nullopt;
    }
    return of(facts);
}

FileStamp FileStamp::of(const struct stat& facts) {
    return FileStamp{facts.st_dev, facts.st_ino, facts.st_size, NanosecondsOf(facts.st_mtim),
                     NanosecondsOf(facts.st_ctim)};
}

}  // namespace macosnative
