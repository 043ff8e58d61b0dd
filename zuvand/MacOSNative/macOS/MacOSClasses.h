#pragma once
// The classes of the module's top folder a host creates by name: SystemUpdateEvents.
//
//   registerMacOSClasses(ClassRegistry::shared());   // once, at the host's start
//
// Thread-safe as the registry is.

namespace macosnative {

class ClassRegistry;

void registerMacOSClasses(ClassRegistry& registry);

}  // namespace macosnative
