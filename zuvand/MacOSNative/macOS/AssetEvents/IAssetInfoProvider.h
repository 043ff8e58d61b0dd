#pragma once
// Where the asset source gets its snapshots, so a host may give it another gatherer.
//
//   AssetInfo info = provider->getAssertInfo();
//
// One provider serves one source at a time; called on that source's queue.

#include "MacOSNative/macOS/AssetEvents/AssetInfo.h"
#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

class IAssetInfoProvider : public NativeObject {
public:
    // A new snapshot, gathered now.
    virtual AssetInfo getAssertInfo() = 0;
};

}  // namespace macosnative
