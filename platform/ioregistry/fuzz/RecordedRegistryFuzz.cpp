// Recorded registries from any bytes: the load ends in a registry or an error text, never an
// exception or an abort, and a registry it makes is a tree whose every entry reaches the root,
// conforms to its own class and can be found by it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ioregistry/RecordedRegistry.h"
#include "platform/plist/PropertyValue.h"

namespace {

void Check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "recorded registry: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::ioregistry;
    std::string error;
    const auto registry = RecordedRegistry::load(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!registry) {
        Check(!error.empty(), "a refused recording says why");
        return 0;
    }
    const auto snapshot = registry->snapshot();
    Check(snapshot != nullptr, "a loaded registry has a snapshot");
    Check(snapshot->root()->parent() == nullptr, "the root has no parent");
    for (const auto& entry : snapshot->services()) {
        Check(entry->conformsTo(entry->className()), "an entry conforms to its own class");
        Check(!snapshot->matching(entry->className()).empty(), "an entry is found by its class");
        auto up = entry;
        int steps = 0;
        while (up->parent()) {
            up = up->parent();
            Check(++steps <= 64, "the tree is no deeper than the loader allows");
        }
        Check(up == snapshot->root(), "every entry reaches the root");
        (void)platform::plist::PropertyValue(entry->properties()).description();
    }
    (void)snapshot->entryAtPath("IODeviceTree:/");
    return 0;
}
