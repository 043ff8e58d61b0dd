// One open serves both the check and the read, so what is checked is what is read: the kind of
// file comes from fstat on the descriptor, never from a look at the path before or after.
#include "platform/safefile/SafeFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::safefile {
namespace {

// A kernel file reports size 0 and still has bytes: the first read takes a page.
constexpr std::size_t kFirstReadWithoutSize = 4096;

class RefusalCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "safefile"; }
    std::string message(int value) const override {
        switch (static_cast<Refusal>(value)) {
            case Refusal::symbolicLink:
                return "a symbolic link";
            case Refusal::notRegularFile:
                return "not a regular file";
            case Refusal::tooLarge:
                return "larger than the size limit";
        }
        return "refused";
    }
};

class Descriptor {
public:
    Descriptor() = default;
    ~Descriptor() { reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_descriptor; }
    void reset(int descriptor) {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
        m_descriptor = descriptor;
    }

private:
    int m_descriptor = -1;
};

std::error_code lastError() {
    return {errno, std::generic_category()};
}

// Opens `path` for reading as a regular file; `facts` are the descriptor's.
std::error_code openRegularFile(const std::filesystem::path& path, Descriptor& opened, struct stat& facts) {
    // O_NOCTTY: a terminal device must not become this process's controlling terminal on the way
    // to being refused.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return errno == ELOOP ? make_error_code(Refusal::symbolicLink) : lastError();
    }
    opened.reset(descriptor);
    if (::fstat(descriptor, &facts) != 0) {
        return lastError();
    }
    if (!S_ISREG(facts.st_mode)) {
        return make_error_code(Refusal::notRegularFile);
    }
    return {};
}

}  // namespace

const std::error_category& refusalCategory() {
    static const RefusalCategory category;
    return category;
}

std::error_code make_error_code(Refusal refusal) {
    return {static_cast<int>(refusal), refusalCategory()};
}

bool isRefusal(const std::error_code& error) {
    return error && &error.category() == &refusalCategory();
}

std::error_code SafeFileReader::read(const std::filesystem::path& path, std::string& bytes) const {
    Descriptor file;
    struct stat facts {};
    if (const auto error = openRegularFile(path, file, facts)) {
        bytes.clear();
        return error;
    }
    const auto size = static_cast<std::size_t>(std::max<off_t>(facts.st_size, 0));
    if (size > m_sizeLimit) {
        bytes.clear();
        return make_error_code(Refusal::tooLarge);
    }
    // Sized from what the text held before, so a text that keeps its storage from file to file
    // is not filled with zeros again before each read.
    // One byte past the size shows a file that grew, without a second read of an empty end.
    bytes.resize(std::min(size > 0 ? size + 1 : kFirstReadWithoutSize, m_sizeLimit + 1));
    std::size_t length = 0;
    for (;;) {
        if (length == bytes.size()) {
            if (length > m_sizeLimit) {
                bytes.clear();
                return make_error_code(Refusal::tooLarge);
            }
            bytes.resize(std::min(bytes.size() * 2, m_sizeLimit + 1));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + length, bytes.size() - length);
        if (got > 0) {
            length += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            const auto error = lastError();
            bytes.clear();
            return error;
        }
    }
    if (length > m_sizeLimit) {
        bytes.clear();
        return make_error_code(Refusal::tooLarge);
    }
    bytes.resize(length);
    return {};
}

std::error_code SafeFileReader::probe(const std::filesystem::path& path) {
    Descriptor file;
    struct stat facts {};
    return openRegularFile(path, file, facts);
}

}  // namespace platform::safefile
