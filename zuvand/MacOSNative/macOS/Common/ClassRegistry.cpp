/*
 * Keeps one process-wide table of factories by class name and makes objects through it.
 * Registering, looking up and listing take turns on a single mutex, while the factory itself runs
 * outside it.
 */
#include "MacOSNative/macOS/Common/ClassRegistry.h"

#include "platform/base/NoDestructor.h"

namespace macosnative {

ClassRegistry& ClassRegistry::shared() {
    static platform::base::NoDestructor<ClassRegistry> registry;
    return *registry;
}

bool ClassRegistry::registerClass(const std::string& className, Factory factory) {
    std::lock_guard lock(m_mutex);
    return m_factories.emplace(className, std::move(factory)).second;
}

std::shared_ptr<NativeObject> ClassRegistry::create(const std::string& className, const ClassArguments& arguments,
                                                    std::string* error) const {
    // Copied under the lock and called after it, so a slow factory holds up no other caller and
    // one that comes back to the registry does not lock the mutex twice.
    Factory factory;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_factories.find(className);
        if (found == m_factories.end()) {
            if (error) {
                *error = "no registered class named \"" + className + "\"";
            }
            return nullptr;
        }
        factory = found->second;
    }
    std::string reason;
    auto made = factory(arguments, &reason);
    if (!made && error) {
        *error = className + ": " + (reason.empty() ? std::string("the arguments do not make one") : reason);
    }
    return made;
}

std::vector<std::string> ClassRegistry::classNames() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    // The map is ordered by key, so the names come out sorted, not in registration order.
    for (const auto& [name, factory] : m_factories) {
        names.push_back(name);
    }
    return names;
}

}  // namespace macosnative
