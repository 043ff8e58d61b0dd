// The pretty host name follows the shell-like assignment syntax of machine-info: one
// assignment a line, the value optionally in single or double quotes with backslash escapes.
#include "platform/host/ComputerName.h"

#include "platform/host/TextFile.h"

#include <string_view>

namespace platform::host {
namespace {

std::string Unquote(std::string_view value) {
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front()) {
        return std::string(value);
    }
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    std::string plain;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        }
        plain += value[i];
    }
    return plain;
}

std::string PrettyHostName(const std::filesystem::path& machineInfo) {
    const auto text = ReadTextFile(machineInfo);
    if (!text) {
        return {};
    }
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = TrimBlanks(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.substr(0, key.size()) == key) {
            return Unquote(TrimBlanks(line.substr(key.size())));
        }
    }
    return {};
}

}  // namespace

std::string ComputerName(const std::filesystem::path& etcRoot, const std::filesystem::path& procRoot) {
    if (std::string pretty = PrettyHostName(etcRoot / "machine-info"); !pretty.empty()) {
        return pretty;
    }
    const auto hostName = ReadTextFile(procRoot / "sys/kernel/hostname");
    return hostName ? std::string(TrimBlanks(*hostName)) : std::string();
}

}  // namespace platform::host
