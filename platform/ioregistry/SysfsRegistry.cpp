// The Linux registry: each snapshot reads /sys anew, one kind of hardware at a time as searches
// ask for it (SysfsParts.h).
#include "platform/ioregistry/SysfsRegistry.h"

#include "platform/ioregistry/SysfsParts.h"

namespace platform::ioregistry {

SysfsRegistry::SysfsRegistry(std::filesystem::path sysRoot)
    : m_sysRoot(std::move(sysRoot)), m_classes(std::make_shared<const ClassHierarchy>(ClassHierarchy::known())) {}

std::shared_ptr<const RegistrySnapshot> SysfsRegistry::snapshot() const {
    std::error_code error;
    auto root = std::filesystem::canonical(m_sysRoot, error);
    if (error || !std::filesystem::is_directory(root, error)) {
        return nullptr;
    }
    return std::make_shared<const RegistrySnapshot>(
        SysfsParts::make(std::make_shared<const SysfsParts::Source>(std::move(root), m_classes)));
}

}  // namespace platform::ioregistry
