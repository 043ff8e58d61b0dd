// Pairing keys are written without leading zeros: a device identifier below 1000 hex gives a
// seven-digit key, which still occurs in an eight-digit match text.
#include "MacOSNative/macOS/DevicePerfEvents/GPUPerfInfoProvider.h"

#include <algorithm>
#include <cstdio>

#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

using entry = IORegistry::entry;

// Builds the list of graphics processors from two registry searches and one profiler query.
// Accelerators that report utilization and PCI devices that look like displays are read into
// attribute records, and the two kinds are paired by a key made of device and vendor identifiers.
// The profiler's answer then overrides the built-in flag where a profile fits. Last, the
// candidates become plain result values with defaults and are sorted. The steps depend on that
// order, because the profile match uses the model and identifiers that the pairing has settled.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The format must take exactly one unsigned value. The longest text used here, "0X" with eight
// digits, fits the buffer with its terminator.
std::string hex(const char* format, std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string propertiesText(const PropertyDictionary& properties) {
    return platform::plist::PropertyValue(properties).description();
}

void writeLine(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}

template <typename T>
std::optional<T> either(const std::optional<T>& first, const std::optional<T>& second) {
    // Presence decides, not the value: a first argument holding false or 0 still beats the second.
    return first ? first : second;
}

}  // namespace

GPUPerfInfoProvider::GPUPerfInfoProvider(std::shared_ptr<IIORegistrySearching> ioRegistry,
                                         std::shared_ptr<ISystemProfilerSearching> systemProfiler)
    : ioRegistry_(std::move(ioRegistry)), systemProfiler_(std::move(systemProfiler)) {}

// Takes the accelerators by value because matched ones are erased from the list, so an accelerator
// is never paired with two devices. A PCI device adds at most one entry, and none if nothing
// matches it.
GPUPerfInfoProvider::Candidates GPUPerfInfoProvider::mergeMatching(const std::vector<GPURegistryInfo>& pcis,
                                                                   std::vector<GPURegistryInfo> accelerators) {
    Candidates result;
    for (const auto& pci : pcis) {
        std::optional<GPUAttributeFields> composite;
        for (auto it = accelerators.begin(); it != accelerators.end();) {
            const auto& accelerator = *it;
            // The device identifier fills the upper 16 bits and the vendor the lower: device
            // 0x7340 and vendor 0x1002 give "73401002", which is found in a match text such as
            // "0x73401002" once that is in capitals.
            const std::uint32_t key =
                pci.deviceId() ? (*pci.deviceId() << 16) | pci.vendorId().value_or(0) : pci.vendorId().value_or(0);
            const std::string keyText = hex("%X", key);
            const auto match = accelerator.acceleratorMatch();
            // Without a vendor the key would be built from a substituted 0, so such a device is
            // refused here whatever the key text says.
            if (!pci.vendorId() || !match || upper(*match).find(keyText) == std::string::npos) {
                writeLine("PCI device does not match accelerator.");
                ++it;
                continue;
            }
            GPUAttributeFields merged;
            // The accelerator's value is preferred for each attribute and the PCI device fills the
            // gaps.
            merged.vendorId = either(accelerator.vendorId(), pci.vendorId());
            merged.deviceId = either(accelerator.deviceId(), pci.deviceId());
            merged.model = either(accelerator.model(), pci.model());
            merged.totalMemory = either(accelerator.totalMemory(), pci.totalMemory());
            merged.integratedGPU = either(accelerator.integratedGPU(), pci.integratedGPU());
            merged.gpuUtilization = either(accelerator.gpuUtilization(), pci.gpuUtilization());
            merged.pciMatch = keyText;
            merged.acceleratorMatch = match;
            composite = std::move(merged);
            writeLine("Found a matching PCI Accelerator pair.");
            // The erase ends the life of the element that the accelerator reference names, so
            // everything needed from it has been copied by now. The returned iterator replaces the
            // increment done on the other branch.
            it = accelerators.erase(it);
        }
        if (composite) {
            result.push_back(std::make_shared<GPUCompositeRegistryInfo>(std::move(*composite)));
        }
    }
    // What is left matched no PCI device but is still reported, with the attributes of its own
    // registry entry.
    for (auto& accelerator : accelerators) {
        result.push_back(std::make_shared<GPURegistryInfo>(accelerator));
    }
    return result;
}

GPUPerfInfoProvider::Candidates GPUPerfInfoProvider::addIsBuiltInStatus(
    Candidates entries, const std::optional<std::vector<GPUSystemProfile>>& profiles) {
    // No profiler answer is not an error: the candidates keep the flag read from the registry, if
    // there was one.
    if (!profiles) {
        return entries;
    }
    for (auto& candidate : entries) {
        const auto model = candidate->model();
        const auto deviceId = candidate->deviceId();
        const auto found = std::find_if(profiles->begin(), profiles->end(), [&](const GPUSystemProfile& profile) {
            // A model missing on either side rules the pair out, whereas a missing device
            // identifier below just leaves the model to decide.
            if (!profile.model || !model || upper(*profile.model) != upper(*model)) {
                return false;
            }
            // The profile's identifier is text, so the number is written the same way for
            // comparison: 0x7340 becomes "0X7340", equal to "0x7340" in capitals.
            return !profile.deviceId || !deviceId || upper(*profile.deviceId) == hex("0X%X", *deviceId);
        });
        if (found == profiles->end()) {
            continue;
        }
        // Candidates point to const records, so changing one flag means building a new record and
        // swapping the pointer. The pairing key is left behind, as the plain record type would
        // clear it anyway.
        GPUAttributeFields fields;
        fields.vendorId = candidate->vendorId();
        fields.deviceId = deviceId;
        fields.acceleratorMatch = candidate->acceleratorMatch();
        fields.model = model;
        fields.totalMemory = candidate->totalMemory();
        fields.gpuUtilization = candidate->gpuUtilization();
        fields.integratedGPU = found->integratedGPU();
        candidate = std::make_shared<GPURegistryInfo>(std::move(fields));
    }
    return entries;
}

std::optional<std::vector<GPUPerfInfo>> GPUPerfInfoProvider::tryGetGPU() {
    // A null registry counts as a failed search. The return below also ensures that the second
    // search has a registry to call.
    const auto accelerators = ioRegistry_ ? ioRegistry_->searchFor("IOAccelerator") : std::nullopt;
    if (!accelerators) {
        Logger::shared().logWith(Logger::error, "Error: Could not fetch GPU perf info. No GPU Accelerators found.");
        return std::nullopt;
    }
    const auto pcis = ioRegistry_->searchFor(ioPCIDevicesKey);
    if (!pcis) {
        Logger::shared().logWith(Logger::error, "Error: Could not fetch GPU perf info. No PCI devices found.");
        return std::nullopt;
    }
    std::vector<GPURegistryInfo> acceleratorInfos;
    for (const auto& properties : *accelerators) {
        // Utilization is the figure wanted from an accelerator, so an entry without it is left out
        // here, before pairing, and can't take part in a match.
        if (!GPURegistryReaders::perfStatsValue(properties, entry::deviceUtilization)) {
            Logger::shared().logWith(Logger::debug, "Ignoring IOAccelerator with missing GPU Utilization data: " +
                                                        propertiesText(properties));
            continue;
        }
        acceleratorInfos.emplace_back(GPURegistryReaders::read(properties));
    }
    std::vector<GPURegistryInfo> pciInfos;
    for (const auto& properties : *pcis) {
        const auto* name = properties.text(entry::ioName);
        // Both identifiers are required because the pairing key is built from them, and the name
        // because the display test below reads it.
        if (!GPURegistryReaders::uint32Value(properties, entry::deviceId) ||
            !GPURegistryReaders::uint32Value(properties, entry::vendorId) || !name) {
            Logger::shared().logWith(Logger::debug, "Ignoring IOPCIDevice with missing required PCI attributes: " +
                                                        propertiesText(properties));
            continue;
        }
        if (lowered(*name).find("display") == std::string::npos) {
            Logger::shared().logWith(
                Logger::debug, "Ignoring IOPCIDevice which is not a display device: " + propertiesText(properties));
            continue;
        }
        pciInfos.emplace_back(GPURegistryReaders::read(properties));
    }
    auto candidates = mergeMatching(pciInfos, std::move(acceleratorInfos));
    // Absent profiles, or no profiler at all, leave the list usable, unlike the two registry
    // searches, whose failure ends the call.
    const auto profiles = systemProfiler_ ? systemProfiler_->gpuProfiles() : std::nullopt;
    candidates = addIsBuiltInStatus(std::move(candidates), profiles);
    std::vector<GPUPerfInfo> list;
    for (const auto& candidate : candidates) {
        list.push_back(makeGPUPerfInfo(*candidate));
    }
    // Identifiers are compared as decimal text, so with equal models 10 sorts before 9. The order
    // is repeatable rather than numeric.
    const auto sortText = [](const GPUPerfInfo& gpu) {
        return gpu.model + "." + std::to_string(gpu.deviceId) + "." + std::to_string(gpu.vendorId);
    };
    std::stable_sort(list.begin(), list.end(), [&](const GPUPerfInfo& a, const GPUPerfInfo& b) {
        // Integrated processors go first. Text is compared just when both flags agree, which keeps
        // the comparison a valid strict ordering for the sort.
        if (a.integratedGPU != b.integratedGPU) {
            return a.integratedGPU == 1;
        }
        return sortText(a) < sortText(b);
    });
    return list;
}

}  // namespace macosnative
