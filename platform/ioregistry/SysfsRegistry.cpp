// The Linux registry: each snapshot reads /sys anew, one kind of hardware after the other.
#include "platform/ioregistry/SysfsRegistry.h"

#include "platform/ioregistry/SysfsTree.h"

namespace platform::ioregistry {

SysfsRegistry::SysfsRegistry(std::filesystem::path sysRoot)
    : m_sysRoot(std::move(sysRoot)), m_classes(ClassHierarchy::known()) {}

std::shared_ptr<const RegistrySnapshot> SysfsRegistry::snapshot() const {
    std::error_code error;
    if (!std::filesystem::is_directory(m_sysRoot, error)) {
        return nullptr;
    }
    SysfsTree tree(std::filesystem::canonical(m_sysRoot, error), m_classes);
    if (error) {
        return nullptr;
    }
    addPlatformDevice(tree);
    addPciDevices(tree);
    addAccelerators(tree);
    addUsbDevices(tree);
    addNetworkInterfaces(tree);
    addBlockStorage(tree);
    addBatteries(tree);
    return std::move(tree).finish();
}

}  // namespace platform::ioregistry
