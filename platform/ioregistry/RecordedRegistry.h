#pragma once
// A registry read from a recording instead of the machine: a property list (XML or binary) whose
// root dictionary is the registry's root entry. Each entry's dictionary holds its properties and
// three keys of its own:
//   "IOObjectClass"           the entry's class (text, required below the root);
//   "IORegistryEntryName"     its name (text; the class name when absent);
//   "IORegistryEntryChildren" the entries below it in the service plane (array of dictionaries).
// The root may also hold "IOClassInheritance", a dictionary of class name to superclass name;
// it adds to (and overrides) the classes the Linux reader knows (ClassHierarchy::known()), so a
// recording names only the classes of its own.
//
//   <dict><key>IORegistryEntryChildren</key><array>
//     <dict><key>IOObjectClass</key><string>IOMedia</string>
//           <key>BSD Name</key><string>disk0</string>
//           <key>Size</key><integer>500107862016</integer></dict>
//   </array></dict>
//
//   std::string error;
//   auto registry = RecordedRegistry::load(bytes, &error);      // or loadFile(path, &error)
//   if (!registry) fail(error);
//
// Entries of one loaded registry keep their identity (and so their handles) across searches, and
// two loaded registries never share one. Immutable; any thread.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ioregistry/Registry.h"

namespace platform::ioregistry {

class RecordedRegistry final : public Registry {
    struct Key {
        explicit Key() = default;
    };

public:
    // Null, with `error` set, when the bytes are not a property list of that shape.
    static std::shared_ptr<RecordedRegistry> load(std::string_view bytes, std::string* error = nullptr);
    static std::shared_ptr<RecordedRegistry> loadFile(const std::filesystem::path& file, std::string* error = nullptr);

    RecordedRegistry(Key, std::shared_ptr<const RegistrySnapshot> snapshot) : m_snapshot(std::move(snapshot)) {}

    std::shared_ptr<const RegistrySnapshot> snapshot() const override { return m_snapshot; }

private:
    std::shared_ptr<const RegistrySnapshot> m_snapshot;
};

}  // namespace platform::ioregistry
