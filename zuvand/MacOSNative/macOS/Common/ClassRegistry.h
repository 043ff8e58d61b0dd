#pragma once
// Registered classes by class name: a host creates the module's objects by the name the class is
// registered under, with the collaborators and settings its one constructor takes.
//
//   ClassRegistry& classes = ClassRegistry::shared();
//   registerCommonClasses(classes);                       // once, at the host's start
//   std::string error;
//   auto made = classes.create("CommandRunner", {}, &error);
//   if (!made) log(error);                                // unknown class or missing collaborator
//
// Each folder of the module offers one register<Folder>Classes(ClassRegistry&) function; a class
// registers a factory that checks its arguments and calls the constructor. Thread-safe.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/ClassArguments.h"

namespace macosnative {

class ClassRegistry {
public:
    // Null, with `error` set, when the arguments do not make the class.
    using Factory = std::function<std::shared_ptr<NativeObject>(const ClassArguments&, std::string* error)>;

    static ClassRegistry& shared();

    ClassRegistry() = default;
    ClassRegistry(const ClassRegistry&) = delete;
    ClassRegistry& operator=(const ClassRegistry&) = delete;

    // False when the name is taken already (the first registration stays).
    bool registerClass(const std::string& className, Factory factory);
    // Null with `error` set for an unknown class or arguments its factory refuses.
    std::shared_ptr<NativeObject> create(const std::string& className, const ClassArguments& arguments,
                                         std::string* error = nullptr) const;
    std::vector<std::string> classNames() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Factory> m_factories;
};

// CommandRunner (settings "path" and list "args", both optional) and IORegistry (optional text
// "recording": a recorded registry file to read instead of the machine's), DeviceInfoGenerator
// (optional texts "procRoot", "sysRoot", "etcRoot" and "recording") and OSInfoGenerator (optional
// texts "osInfoPath" and "osReleasePath").
void registerCommonClasses(ClassRegistry& registry);

}  // namespace macosnative
