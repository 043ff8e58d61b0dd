/*
 * Runs the profiler tool through the command runner and picks the firmware version out of its
 * JSON. Any failure on the way, from the run to the type of the value, ends in the same fixed
 * text, so callers get no error.
 */
#include "src/lib/systemInfo/macos/FirmwareInfoProvider.h"

#include <nlohmann/json.hpp>

#include "sarvik/base/JsonDocument.h"

namespace telemetry::macos {
namespace {

constexpr const char* kUnknown = "Unknown";

}  // namespace

FirmwareInfoProvider::FirmwareInfoProvider(std::string profiler, std::shared_ptr<const CommandRunner> runner)
    : m_profiler(std::move(profiler)), m_runner(std::move(runner)) {}

std::string FirmwareInfoProvider::GetFirmwareVersion() const {
    // Only the program path is quoted; the arguments must stay separate shell words.
    const auto result =
        m_runner->Run(CommandRunner::QuoteForShell(m_profiler) + " SPHardwareDataType -json -detailLevel full");
    if (!result || result->exitCode != 0)
        return kUnknown;
    const auto document = sarvik::ParseJsonDocument(result->output);
    if (document.is_discarded() || !document.is_object())
        return kUnknown;
    const auto hardware = document.find("SPHardwareDataType");
    if (hardware == document.end() || !hardware->is_array() || hardware->empty() || !(*hardware)[0].is_object())
        return kUnknown;
    const auto& first = (*hardware)[0];
    // The second key is tried only when the first is absent, not when its value is no string.
    auto version = first.find("system_firmware_version");
    if (version == first.end())
        version = first.find("boot_rom_version");
    if (version == first.end() || !version->is_string())
        return kUnknown;
    return version->get<std::string>();
}

}  // namespace telemetry::macos
