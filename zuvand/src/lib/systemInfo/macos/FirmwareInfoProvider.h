#pragma once
// The firmware version the hardware profiler reports ("system_firmware_version", or
// "boot_rom_version" on older machines).
//
//   std::string firmware = telemetry::macos::FirmwareInfoProvider().GetFirmwareVersion();
//
// The profiler program and the command runner are constructor arguments so tests can point it
// at a program of their own. Blocks while the profiler runs. Any thread.

#include <memory>
#include <string>

#include "src/lib/systemInfo/macos/CommandRunner.h"

namespace telemetry::macos {

class FirmwareInfoProvider {
public:
    static constexpr const char* kSystemProfiler = "/usr/sbin/system_profiler";

    explicit FirmwareInfoProvider(std::string profiler = kSystemProfiler,
                                  std::shared_ptr<const CommandRunner> runner = std::make_shared<CommandRunner>());
    virtual ~FirmwareInfoProvider() = default;

    // "Unknown" when the profiler fails or its answer holds no version text.
    virtual std::string GetFirmwareVersion() const;

private:
    std::string m_profiler;
    std::shared_ptr<const CommandRunner> m_runner;
};

}  // namespace telemetry::macos
