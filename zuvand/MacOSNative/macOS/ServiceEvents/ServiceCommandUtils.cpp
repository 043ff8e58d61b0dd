/*
 * The fetch methods differ only in the arguments they build; runCommand launches the tool and
 * gives back its decoded output, or an absent value when the run fails or yields no output object.
 * System queries call launchctl directly, while queries for a user go through "launchctl asuser"
 * so that the listing is made in that user's context.
 */
#include "MacOSNative/macOS/ServiceEvents/ServiceCommandUtils.h"

#include <cstdio>

#include "MacOSNative/macOS/Common/CommandRunner.h"
#include "MacOSNative/macOS/ServiceEvents/ToolText.h"

namespace macosnative {

ServiceCommandUtils::ServiceCommandUtils(std::string dsclPath, std::string launchctlPath)
    : dscl(std::move(dsclPath)), launchctl(std::move(launchctlPath)) {}

std::optional<std::string> ServiceCommandUtils::runCommand(const std::string& command,
                                                           const std::vector<std::string>& args) const {
    CommandRunner runner;
    if (!runner.runWithCommand(command, args)) {
        return std::nullopt;
    }
    // An absent stdOut is a failure of its own, apart from a failed run; callers see an absent
    // value for both.
    const auto out = runner.stdOut();
    if (!out) {
        std::puts("Failed to list the services.");
        return std::nullopt;
    }
    return decodeUtf8Replacing(*out);
}

std::optional<std::string> ServiceCommandUtils::fetchUidListOutput() const {
    return runCommand(dscl, {".", "-list", "/Users", "UniqueID"});
}

std::optional<std::string> ServiceCommandUtils::fetchServicesListOutputFor(std::uint32_t uid) const {
    // For uid 501 the arguments read "asuser 501 <launchctl> list": the outer launchctl enters the
    // user's context and starts the inner one, named by the same configured path.
    return runCommand(launchctl, {"asuser", std::to_string(uid), launchctl, "list"});
}

std::optional<std::string> ServiceCommandUtils::fetchSystemServicesListOutput() const {
    return runCommand(launchctl, {"list"});
}

std::optional<std::string> ServiceCommandUtils::fetchServiceInfoOutputFor(const std::string& label,
                                                                          std::uint32_t uid) const {
    return runCommand(launchctl, {"asuser", std::to_string(uid), launchctl, "list", label});
}

std::optional<std::string> ServiceCommandUtils::fetchSystemServiceInfoOutputFor(const std::string& label) const {
    return runCommand(launchctl, {"list", label});
}

}  // namespace macosnative
