/*
 * Loads files through the kernel file reader and extracts single values from assignment text.
 * assignedValue walks the text line by line, trims each line and passes the first match through
 * unquote. The trimming works on views into the caller's text, so that text must outlive them.
 */
#include "platform/host/TextFile.h"

#include "platform/procfs/KernelFile.h"

namespace platform::host {

std::optional<std::string> readTextFile(const std::filesystem::path& path) {
    std::error_code ec;
    return procfs::readKernelFile(path, ec);
}

namespace {

std::string unquote(std::string_view value) {
    // A lone quote or an unmatched pair is left as it stands.
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front()) {
        return std::string(value);
    }
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    std::string plain;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Backslashes escape only inside double quotes, and a final one stands for itself.
        if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        }
        plain += value[i];
    }
    return plain;
}

}  // namespace

std::optional<std::string> assignedValue(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = trimBlanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Requiring '=' right after the key keeps NAME from matching NAME_EXTRA.
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
            return unquote(trimBlanks(line.substr(key.size() + 1)));
        }
    }
    return std::nullopt;
}

std::string_view trimBlanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace platform::host
