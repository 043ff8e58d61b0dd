/*
 * Keeps the shared hold next to the properties; entry() reads the handle through that pointer,
 * which must therefore not be null.
 */
#include "src/lib/macos/utils/IORegistryItem.h"

namespace telemetry::macos {

IORegistryItem::IORegistryItem(std::shared_ptr<const platform::ioregistry::EntryHold> entry,
                               platform::plist::PropertyDictionary properties)
    : m_entry(std::move(entry)), m_properties(std::move(properties)) {}

}  // namespace telemetry::macos
