// The pretty host name follows the shell-like assignment syntax of machine-info: one
// assignment a line, the value optionally in single or double quotes with backslash escapes.
#include "platform/host/ComputerName.h"

#include "platform/host/TextFile.h"

namespace platform::host {
namespace {

std::string PrettyHostName(const std::filesystem::path& machineInfo) {
    const auto text = ReadTextFile(machineInfo);
    return text ? AssignedValue(*text, "PRETTY_HOSTNAME").value_or("") : std::string();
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
