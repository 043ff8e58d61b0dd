#pragma once
// Runs the system profiler tool for the display data type and parses its JSON into one record
// per graphics processor.
//
//   SystemProfiler profiler(std::make_shared<CommandRunner>());   // a fixture tool path in tests
//   if (auto profiles = profiler.gpuProfiles()) ...
//
// Each call runs the tool anew and blocks until it exits; failures are written as one line to
// standard output. Calls share the runner, so one caller at a time.
#include <memory>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/ICommandRunner.h"
#include "MacOSNative/macOS/DevicePerfEvents/ISystemProfilerSearching.h"

namespace macosnative {

class SystemProfiler final : public ISystemProfilerSearching {
public:
    explicit SystemProfiler(std::shared_ptr<ICommandRunner> commandRunner,
                            std::string commandPath = "/usr/sbin/system_profiler");

    std::optional<std::vector<GPUSystemProfile>> gpuProfiles() override;

    // The parse of one tool output: absent, with `error` set, when it does not follow the rules.
    static std::optional<std::vector<GPUSystemProfile>> parse(const std::string& output, std::string* error);

    const std::string commandPath;
    const std::vector<std::string> gpuCmdArgs{"SPDisplaysDataType", "-json", "-detailLevel", "full"};

private:
    const std::shared_ptr<ICommandRunner> commandRunner_;
};

}  // namespace macosnative
