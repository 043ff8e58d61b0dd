#pragma once
// Runs dscl and launchctl for the service enumeration and answers their standard output as text
// (invalid UTF-8 replaced). Labels and user ids are passed as single argument items to the
// program itself, never through a shell. Both tool paths are constructor arguments so tests
// point them at fixture programs.
//
//   ServiceCommandUtils commands;                                // "/usr/bin/dscl", "/bin/launchctl"
//   std::optional<std::string> jobs = commands.fetchSystemServicesListOutput();
//
// Stateless: each command gets its own CommandRunner, so any number of threads call at once.
#include <string>
#include <vector>

#include "MacOSNative/macOS/ServiceEvents/IServiceCommandUtils.h"

namespace macosnative {

class ServiceCommandUtils final : public IServiceCommandUtils {
public:
    explicit ServiceCommandUtils(std::string dscl = "/usr/bin/dscl", std::string launchctl = "/bin/launchctl");

    std::optional<std::string> fetchUidListOutput() const override;
    std::optional<std::string> fetchServicesListOutputFor(std::uint32_t uid) const override;
    std::optional<std::string> fetchSystemServicesListOutput() const override;
    std::optional<std::string> fetchServiceInfoOutputFor(const std::string& label, std::uint32_t uid) const override;
    std::optional<std::string> fetchSystemServiceInfoOutputFor(const std::string& label) const override;

    const std::string dscl;
    const std::string launchctl;

private:
    std::optional<std::string> runCommand(const std::string& command, const std::vector<std::string>& args) const;
};

}  // namespace macosnative
