// Reads of kernel text files with a plain descriptor, so a warm sample allocates nothing.
#include "platform/hoststats/ProcText.h"

#include <fcntl.h>
#include <unistd.h>

#include <limits>

namespace platform::hoststats {

std::string_view readProcText(const char* path, char* buffer, std::size_t capacity) {
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return {};
    }
    std::size_t used = 0;
    while (used < capacity) {
        const ssize_t got = ::read(descriptor, buffer + used, capacity - used);
        if (got < 0) {
            ::close(descriptor);
            return {};
        }
        if (got == 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    ::close(descriptor);
    return {buffer, used};
}

std::optional<std::int64_t> nextNumber(std::string_view text, std::size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        ++at;
    }
    if (at >= text.size() || text[at] < '0' || text[at] > '9') {
        return std::nullopt;
    }
    std::int64_t value = 0;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const int digit = text[at] - '0';
        if (value > (most - digit) / 10) {
            return std::nullopt;  // beyond what the statistics can hold
        }
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::int64_t> fieldAfter(std::string_view text, std::string_view key) {
    for (std::size_t line = 0; line < text.size();) {
        if (text.compare(line, key.size(), key) == 0) {
            std::size_t at = line + key.size();
            return nextNumber(text, at);
        }
        const std::size_t end = text.find('\n', line);
        if (end == std::string_view::npos) {
            break;
        }
        line = end + 1;
    }
    return std::nullopt;
}

}  // namespace platform::hoststats
