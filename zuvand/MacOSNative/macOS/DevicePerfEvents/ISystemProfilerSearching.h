#pragma once
// The display records of the system profiler tool, and the interface through which the GPU
// provider asks for them, so a host or a test can give another source.
//
//   if (auto profiles = profiler->gpuProfiles())
//       for (const auto& gpu : *profiles) if (gpu.integratedGPU() == true) ...
//
// Records are plain values, made only by parsing the tool's output.
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

struct GPUSystemProfile {
    std::optional<std::string> name{};      // "_name"
    std::optional<std::string> model{};     // "sppci_model"
    std::optional<std::string> deviceId{};  // "spdisplays_device-id"
    std::optional<std::string> vendorId{};  // "spdisplays_vendor"
    std::optional<std::string> vram1{};     // "_spdisplays_vram"
    std::optional<std::string> vram2{};     // "spdisplays_vram"
    std::optional<std::string> pciBus{};    // "sppci_bus"

    // Absent without a bus text; true when the bus text names the built-in bus.
    std::optional<bool> integratedGPU() const {
        if (!pciBus || pciBus->empty()) {
            return std::nullopt;
        }
        return pciBus->find("spdisplays_builtin") != std::string::npos;
    }
};

class ISystemProfilerSearching : public NativeObject {
public:
    // Absent when the tool could not be run or its output not parsed.
    virtual std::optional<std::vector<GPUSystemProfile>> gpuProfiles() = 0;
};

}  // namespace macosnative
