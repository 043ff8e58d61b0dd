#pragma once
// What a host hands a registered class to create it: its collaborators (other registered
// objects, by role), and its settings (texts, numbers, lists of texts), all by name.
//
//   ClassArguments arguments;
//   arguments.objects["commandRunner"] = runner;
//   arguments.numbers["interval"] = 60;
//   auto profiler = ClassRegistry::shared().create("SystemProfiler", arguments, &error);
//
// Factories read them with the typed getters, which answer null (and say why in `missing`) for
// a name that is absent or of another kind. A plain value; not for concurrent change.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

struct ClassArguments {
    std::map<std::string, std::shared_ptr<NativeObject>> objects;
    std::map<std::string, std::string> texts;
    std::map<std::string, double> numbers;
    std::map<std::string, std::vector<std::string>> lists;

    // The collaborator under the role, of the interface the factory needs.
    template <typename Interface>
    std::shared_ptr<Interface> object(const std::string& role, std::string* missing = nullptr) const {
        const auto found = objects.find(role);
        auto typed = found == objects.end() ? nullptr : std::dynamic_pointer_cast<Interface>(found->second);
        if (!typed && missing) {
            *missing = "no collaborator of the expected kind for \"" + role + "\"";
        }
        return typed;
    }
    const std::string* text(const std::string& name) const {
        const auto found = texts.find(name);
        return found == texts.end() ? nullptr : &found->second;
    }
    const double* number(const std::string& name) const {
        const auto found = numbers.find(name);
        return found == numbers.end() ? nullptr : &found->second;
    }
    const std::vector<std::string>* list(const std::string& name) const {
        const auto found = lists.find(name);
        return found == lists.end() ? nullptr : &found->second;
    }
};

}  // namespace macosnative
