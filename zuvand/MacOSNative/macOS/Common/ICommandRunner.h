#pragma once
// What the module's users of a system tool need of a command runner, so a host or a test can
// give them another implementation (CommandRunner.h is the module's own).
//
//   std::shared_ptr<ICommandRunner> runner = std::make_shared<CommandRunner>();
//   if (runner->runWithCommand("/usr/sbin/system_profiler", {{"-json"}})) parse(*runner->stdOut());
//   else log(runner->error()->message());
//
// One runner serves one caller at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "MacOSNative/macOS/Common/NativeObject.h"
#include "platform/dispatch/Queue.h"

namespace macosnative {

using ByteString = std::string;

class ICommandRunner : public NativeObject {
public:
    virtual std::string name() const = 0;
    virtual std::optional<ByteString> stdOut() const = 0;
    virtual std::optional<ByteString> stdErr() const = 0;
    virtual bool exited() const = 0;
    virtual std::optional<std::int32_t> exitCode() const = 0;
    virtual std::optional<std::error_code> error() const = 0;

    virtual bool run() = 0;
    virtual bool runInQueue(const std::shared_ptr<platform::dispatch::Queue>& queue) = 0;
    virtual bool runWithCommand(const std::string& path, const std::optional<std::vector<std::string>>& args) = 0;
    virtual void stop() = 0;
};

}  // namespace macosnative
