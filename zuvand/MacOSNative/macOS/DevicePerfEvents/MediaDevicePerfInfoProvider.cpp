// A size that is negative or not an integer makes the medium unreadable, like a missing one.
#include "MacOSNative/macOS/DevicePerfEvents/MediaDevicePerfInfoProvider.h"

#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {

// Turns the registry's IOMedia entries into typed records. One search gives the property sets;
// each is checked for its required properties and copied into a record of its own, in the order
// the search gave. A failed search makes the whole answer absent, while an unreadable entry costs
// only itself, so a present list can still be empty.
MediaDevicePerfInfoProvider::MediaDevicePerfInfoProvider(std::shared_ptr<IIORegistrySearching> ioRegistry)
    : ioRegistry_(std::move(ioRegistry)) {}

std::optional<std::vector<MediaDevicePerfInfo>> MediaDevicePerfInfoProvider::tryGetPerfInfo() {
    using entry = IORegistry::entry;
    const auto media = ioRegistry_ ? ioRegistry_->searchFor(entry::ioMedia) : std::nullopt;
    if (!media) {
        Logger::shared().logWith(Logger::error, "Could not fetch IOMedia info.");
        return std::nullopt;
    }
    std::vector<MediaDevicePerfInfo> list;
    for (const auto& properties : *media) {
        const auto* name = properties.text(entry::bsdName);
        const auto* whole = properties.boolean(entry::whole);
        const auto* leaf = properties.boolean(entry::leaf);
        const auto* ejectable = properties.boolean(entry::ejectable);
        const auto* removable = properties.boolean(entry::removable);
        const auto* size = properties.number(entry::size);
        // A floating-point size is refused before conversion, and the empty result then fails the
        // check below together with the missing properties.
        const auto bytes = size && !size->isFloat() ? size->uint64() : std::nullopt;
        if (!name || !whole || !leaf || !ejectable || !removable || !bytes) {
            Logger::shared().logWith(Logger::error, "Could not read required device info from IOMedia registry.");
            continue;
        }
        MediaDevicePerfInfo info;
        info.bsdName = *name;
        info.isWhole = *whole;
        info.isLeaf = *leaf;
        info.isEjectable = *ejectable;
        info.isRemovable = *removable;
        info.size = *bytes;
        // The volume group path is optional: without it the record is still listed and the field
        // keeps its default.
        if (const auto* group = properties.text(entry::volGroupMntFromName)) {
            info.volGroupMntPath = *group;
        }
        list.push_back(std::move(info));
    }
    return list;
}

}  // namespace macosnative
