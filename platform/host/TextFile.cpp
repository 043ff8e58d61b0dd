#include "platform/host/TextFile.h"

#include "platform/procfs/KernelFile.h"

namespace platform::host {

std::optional<std::string> ReadTextFile(const std::filesystem::path& path) {
    std::error_code ec;
    return procfs::ReadKernelFile(path, ec);
}

std::string_view TrimBlanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace platform::host
