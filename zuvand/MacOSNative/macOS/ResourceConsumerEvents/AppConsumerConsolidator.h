#pragma once
// Turns a window's per-process records into per-application ones: every process rolls up the
// sums of its descendants along the process tree, then the records are merged per user and
// package name.
//
//   auto consolidator = std::make_shared<AppConsumerConsolidator>();
//   auto apps = consolidator->consolidateWithConsumers(window.appConsumers);
//
// The caller's records are left unchanged. No state; one caller at a time.

#include "MacOSNative/macOS/ResourceConsumerEvents/IResourceConsumerInfoProvider.h"

namespace macosnative {

class AppConsumerConsolidator final : public IAppConsumerConsolidator {
public:
    AppConsumerConsolidator() = default;

    std::vector<AppConsumerInfo> consolidateWithConsumers(const std::vector<AppConsumerInfo>& consumers) override;
};

}  // namespace macosnative
