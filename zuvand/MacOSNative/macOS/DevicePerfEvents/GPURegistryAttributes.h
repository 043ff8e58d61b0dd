#pragma once
// One candidate graphics processor while the GPU provider assembles it: the attributes read from
// one registry entry (`GPURegistryInfo`), or a PCI device merged with its accelerator
// (`GPUCompositeRegistryInfo`); and the readers of a registry entry's property dictionary.
//
//   GPURegistryInfo info = GPURegistryInfo::read(properties);
//   GPUPerfInfo gpu = makeGPUPerfInfo(info);   // defaults for what is absent
//
// Plain values; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "MacOSNative/macOS/Common/IIORegistrySearching.h"
#include "MacOSNative/macOS/DevicePerfEvents/IGPUPerfInfoProvider.h"

namespace macosnative {

class GPURegistryAttributes {
public:
    virtual ~GPURegistryAttributes() = default;
    virtual std::optional<std::uint32_t> vendorId() const = 0;
    virtual std::optional<std::uint32_t> deviceId() const = 0;
    virtual std::optional<std::string> pciMatch() const = 0;
    virtual std::optional<std::string> acceleratorMatch() const = 0;
    virtual std::optional<std::string> model() const = 0;
    virtual std::optional<std::uint64_t> totalMemory() const = 0;
    virtual std::optional<bool> integratedGPU() const = 0;
    virtual std::optional<std::uint32_t> gpuUtilization() const = 0;
};

// The fields of both records, in the interface's slot order.
struct GPUAttributeFields {
    std::optional<std::uint32_t> vendorId;
    std::optional<std::uint32_t> deviceId;
    std::optional<std::string> pciMatch;
    std::optional<std::string> acceleratorMatch;
    std::optional<std::string> model;
    std::optional<std::uint64_t> totalMemory;
    std::optional<bool> integratedGPU;
    std::optional<std::uint32_t> gpuUtilization;
};

template <bool HasPciMatch>
class GPUAttributeRecord final : public GPURegistryAttributes {
public:
    explicit GPUAttributeRecord(GPUAttributeFields fields) : fields_(std::move(fields)) {
        if (!HasPciMatch) {
            fields_.pciMatch.reset();
        }
    }
    std::optional<std::uint32_t> vendorId() const override { return fields_.vendorId; }
    std::optional<std::uint32_t> deviceId() const override { return fields_.deviceId; }
    std::optional<std::string> pciMatch() const override { return fields_.pciMatch; }
    std::optional<std::string> acceleratorMatch() const override { return fields_.acceleratorMatch; }
    std::optional<std::string> model() const override { return fields_.model; }
    std::optional<std::uint64_t> totalMemory() const override { return fields_.totalMemory; }
    std::optional<bool> integratedGPU() const override { return fields_.integratedGPU; }
    std::optional<std::uint32_t> gpuUtilization() const override { return fields_.gpuUtilization; }
    const GPUAttributeFields& fields() const { return fields_; }

private:
    GPUAttributeFields fields_;
};

// One registry entry's attributes; it answers no pairing key.
using GPURegistryInfo = GPUAttributeRecord<false>;
// A PCI device merged with its accelerator; `pciMatch` is the key that paired them.
using GPUCompositeRegistryInfo = GPUAttributeRecord<true>;

// The readers of one entry's property dictionary.
struct GPURegistryReaders {
    // "model" as data (UTF-8, invalid sequences replaced) or text, NULs trimmed from both ends.
    static std::optional<std::string> model(const PropertyDictionary& properties);
    // A data value's first four bytes, little-endian; absent for shorter data and other kinds.
    static std::optional<std::uint32_t> uint32Value(const PropertyDictionary& properties, const char* key);
    // "IOPCIMatch", else "IOPCIPrimaryMatch".
    static std::optional<std::string> acceleratorMatch(const PropertyDictionary& properties);
    // A number under the key in "PerformanceStatistics".
    static std::optional<platform::plist::PropertyNumber> perfStatsValue(const PropertyDictionary& properties,
                                                                         const char* key);
    // Every attribute of the entry.
    static GPUAttributeFields read(const PropertyDictionary& properties);
};

GPUPerfInfo makeGPUPerfInfo(const GPURegistryAttributes& attributes);

}  // namespace macosnative
