// The pretty host name follows the shell-like assignment syntax of machine-info: one
// assignment a line, the value optionally in single or double quotes with backslash escapes.
#include "platform/host/ComputerName.h"

#include "platform/host/TextFile.h"

namespace platform::host {
namespace {

std::string prettyHostName(const std::filesystem::path& machineInfo) {
    const auto text = readTextFile(machineInfo);
    return text ? assignedValue(*text, "PRETTY_HOSTNAME").value_or("") : std::string();
}

}  // namespace

std::string computerName(const std::filesystem::path& etcRoot, const std::filesystem::path& procRoot) {
    if (std::string pretty = prettyHostName(etcRoot / "machine-info"); !pretty.empty()) {
        return pretty;
    }
    const auto hostName = readTextFile(procRoot / "sys/kernel/hostname");
    return hostName ? std::string(trimBlanks(*hostName)) : std::string();
}

}  // namespace platform::host
