#pragma once
// What the resource-consumer source drives, and the two steps a provider uses to turn a window
// of processes into its top applications (implemented by AppConsumerConsolidator and
// TopAppConsumersFilter), as interfaces so a host can compose other implementations.
//
//   provider->setSnapshotCount(12);
//   provider->recordSnapshot();                    // every snapshot interval
//   if (auto window = provider->tryGetPerfInfo())  // every forwarding interval
//
// Implementations state their own threading rules.

#include <cstdint>
#include <optional>
#include <vector>

#include "MacOSNative/macOS/Common/NativeObject.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerInfo.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerInfo.h"

namespace macosnative {

class IAppConsumerConsolidator : public NativeObject {
public:
    virtual std::vector<AppConsumerInfo> consolidateWithConsumers(const std::vector<AppConsumerInfo>& consumers) = 0;
};

class IAppConsumerFilter : public NativeObject {
public:
    virtual std::int64_t topCount() const = 0;
    virtual void setTopCount(std::int64_t count) = 0;
    virtual std::vector<AppConsumerInfo> selectWithTop(std::int64_t criterion,
                                                       const std::vector<AppConsumerInfo>& consumers) = 0;
};

class IResourceConsumerInfoProvider : public NativeObject {
public:
    virtual std::int64_t snapshotCount() const = 0;
    virtual void setSnapshotCount(std::int64_t count) = 0;
    virtual void recordSnapshot() = 0;
    virtual std::optional<ResourceConsumerInfo> tryGetPerfInfo() = 0;
};

}  // namespace macosnative
