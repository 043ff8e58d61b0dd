// The classes of the registry that the module's readers search for, with their bases.
#include "platform/ioregistry/ClassHierarchy.h"

#include <algorithm>

namespace platform::ioregistry {

ClassHierarchy ClassHierarchy::known() {
    ClassHierarchy classes;
    // Each row is a class and its direct base. "OSObject" has no row of its own, which is what
    // ends every chain built from this table.
    static constexpr const char* kKnown[][2] = {
        {"IORegistryEntry", "OSObject"},
        {"IOService", "IORegistryEntry"},
        {"IOPlatformExpertDevice", "IOService"},
        {"IOPCIDevice", "IOService"},
        {"IOUSBHostDevice", "IOService"},
        {"IONetworkController", "IOService"},
        {"IOEthernetController", "IONetworkController"},
        {"IO80211Controller", "IOEthernetController"},
        {"IONetworkInterface", "IOService"},
        {"IOEthernetInterface", "IONetworkInterface"},
        {"IO80211Interface", "IOEthernetInterface"},
        {"IOStorage", "IOService"},
        {"IOBlockStorageDriver", "IOStorage"},
        {"IOMedia", "IOStorage"},
        {"IOPMPowerSource", "IOService"},
        {"AppleSmartBattery", "IOPMPowerSource"},
        {"IOAccelerator", "IOService"},
    };
    // Row order does not matter, because bases are looked up only when a chain is asked for.
    for (const auto& [name, superclass] : kKnown) {
        classes.setSuperclass(name, superclass);
    }
    return classes;
}

void ClassHierarchy::setSuperclass(std::string className, std::string superclass) {
    // A class has one superclass: setting it again replaces the earlier one, which lets a
    // recording override a known class.
    m_superclass[std::move(className)] = std::move(superclass);
}

std::vector<std::string> ClassHierarchy::chain(const std::string& className) const {
    std::vector<std::string> chain{className};
    while (true) {
        const auto found = m_superclass.find(chain.back());
        // "IOStorage" gives IOStorage, IOService, IORegistryEntry, OSObject. An unknown class
        // gives itself alone. With A under B and B under A, the chain of A stops at A, B, as the
        // next step would repeat A; without this check the loop would never end.
        if (found == m_superclass.end() || std::find(chain.begin(), chain.end(), found->second) != chain.end()) {
            return chain;
        }
        chain.push_back(found->second);
    }
}

}  // namespace platform::ioregistry
