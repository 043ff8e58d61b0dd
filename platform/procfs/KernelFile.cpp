/*
 * Reads files through a descriptor that closes itself, asking read(2) again until it returns 0,
 * since a short read does not mean the end. One reader grows a string and passes on the errno of
 * the failed call; the other fills the caller's buffer and tells of failure only by an empty
 * optional. Both give up what they already hold when a later read fails.
 */
#include "platform/procfs/KernelFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::procfs {
namespace {

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(const char* path) : m_fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // since.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// One read, retried when a signal cut it short; -1 with errno on failure.
ssize_t readSome(int fd, char* into, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, into, size);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

}  // namespace

std::optional<std::string> readKernelFile(const std::filesystem::path& path, std::error_code& ec) {
    const Descriptor file(path.c_str());
    if (file.get() < 0) {
        ec.assign(errno, std::generic_category());
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = readSome(file.get(), chunk, sizeof chunk);
        if (got < 0) {
            // errno is taken here because the descriptor's destructor runs close on return, which
            // may change it.
            ec.assign(errno, std::generic_category());
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

std::optional<std::string_view> readKernelFileInto(const char* path, char* buffer, std::size_t capacity) {
    const Descriptor file(path);
    if (file.get() < 0) {
        return std::nullopt;
    }
    std::size_t used = 0;
    // A full buffer ends the loop without looking for the end of the file; a capacity of 0 gives
    // an empty view.
    while (used < capacity) {
        const ssize_t got = readSome(file.get(), buffer + used, capacity - used);
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    return std::string_view(buffer, used);
}

std::filesystem::path processFilePath(const std::filesystem::path& procRoot, std::int64_t pid, std::string_view name) {
    return procRoot / std::to_string(pid) / name;
}

}  // namespace platform::procfs
