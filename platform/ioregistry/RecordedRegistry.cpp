// Loading a recorded registry: the property list is parsed once, the class table is read, and the
// tree is walked depth first into one snapshot. A malformed entry fails the whole load, so a test
// never runs against half a recording.
#include "platform/ioregistry/RecordedRegistry.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include "platform/ioregistry/ClassHierarchy.h"
#include "platform/plist/PropertyListCodec.h"

namespace platform::ioregistry {
namespace {

using plist::PropertyDictionary;
using plist::PropertyValue;

// These keys describe the recording's structure and are kept out of the properties that entries
// show.
constexpr const char* kClassKey = "IOObjectClass";
constexpr const char* kNameKey = "IORegistryEntryName";
constexpr const char* kChildrenKey = "IORegistryEntryChildren";
constexpr const char* kInheritanceKey = "IOClassInheritance";
// Deeper than any registry the platform builds; it bounds the walk of a hostile recording.
constexpr int kMaximumDepth = 64;

// Serves one load: it gathers the class table, then builds the tree with it. The error text is
// held by reference, so the caller's string must outlive the loader.
class Loader {
public:
    Loader(std::string prefix, std::string& error) : m_prefix(std::move(prefix)), m_error(error) {}

    std::shared_ptr<const RegistrySnapshot> load(const PropertyDictionary& root) {
        // The classes come first, because each entry's class chain is fixed at the moment the
        // entry is added.
        if (!readClasses(root)) {
            return nullptr;
        }
        // The root's own class and name keys are dropped without being read; only its properties
        // are passed on.
        RegistrySnapshot::Builder builder(m_prefix, properties(root, true));
        if (!addChildren(builder, builder.root(), root, "Root", 1)) {
            return nullptr;
        }
        return std::move(builder).finish();
    }

private:
    // The result is false in every case, so a caller can record the reason and give up in one
    // return statement.
    bool fail(std::string message) {
        m_error = std::move(message);
        return false;
    }

    bool readClasses(const PropertyDictionary& root) {
        const PropertyValue* table = root.find(kInheritanceKey);
        // Without a table the known classes still apply.
        if (table == nullptr) {
            return true;
        }
        if (table->dictionary() == nullptr) {
            return fail(std::string(kInheritanceKey) + " is not a dictionary");
        }
        for (const auto& [name, superclass] : table->dictionary()->entries()) {
            if (superclass.text() == nullptr) {
                return fail(std::string(kInheritanceKey) + ": the superclass of " + name + " is not a text");
            }
            m_classes.setSuperclass(name, *superclass.text());
        }
        return true;
    }

    // Copies a node's entries without the structural keys. The inheritance key is special in the
    // root alone; further down it stays an ordinary property.
    static PropertyDictionary properties(const PropertyDictionary& node, bool isRoot) {
        PropertyDictionary properties;
        for (const auto& [key, value] : node.entries()) {
            if (key == kClassKey || key == kNameKey || key == kChildrenKey || (isRoot && key == kInheritanceKey)) {
                continue;
            }
            properties.set(key, value);
        }
        return properties;
    }

    // Adds the entries below one node, each before its own children, since a child needs its
    // parent's entry. The first failure ends the whole walk, with `where` naming the place:
    // "Root/0/2" is the third child of the root's first child.
    bool addChildren(RegistrySnapshot::Builder& builder, const std::shared_ptr<const RegistryEntry>& parent,
                     const PropertyDictionary& node, const std::string& where, int depth) {
        const PropertyValue* children = node.find(kChildrenKey);
        if (children == nullptr) {
            return true;
        }
        if (children->array() == nullptr) {
            return fail(where + ": " + kChildrenKey + " is not an array");
        }
        // The root's children are added at depth 1, so entries may sit up to 64 levels below it.
        // An entry on level 64 that has a children array, even an empty one, arrives here with 65
        // and fails the load.
        if (depth > kMaximumDepth) {
            return fail(where + ": entries nest deeper than " + std::to_string(kMaximumDepth) + " levels");
        }
        std::size_t index = 0;
        for (const auto& child : *children->array()) {
            const std::string position = where + "/" + std::to_string(index++);
            const PropertyDictionary* entry = child.dictionary();
            if (entry == nullptr) {
                return fail(position + ": an entry is not a dictionary");
            }
            const std::string* className = entry->text(kClassKey);
            if (className == nullptr || className->empty()) {
                return fail(position + ": the entry has no " + kClassKey);
            }
            // An absent name falls back to the class name, but a name of another type is an error.
            // An empty text is kept as the name.
            const PropertyValue* name = entry->find(kNameKey);
            if (name != nullptr && name->text() == nullptr) {
                return fail(position + ": " + kNameKey + " is not a text");
            }
            // The index has already moved on, so index - 1 is the number used in `position`: the
            // first child is "0" in both.
            const auto added = builder.add(parent, std::to_string(index - 1), name ? *name->text() : *className,
                                           m_classes.chain(*className), properties(*entry, false));
            if (!addChildren(builder, added, *entry, position, depth + 1)) {
                return false;
            }
        }
        return true;
    }

    std::string m_prefix;
    std::string& m_error;
    // Starts from the known classes, which the recording's table then extends or overrides.
    ClassHierarchy m_classes = ClassHierarchy::known();
};

// The atomic counter gives loads on different threads different prefixes, "recorded#1:", then
// "recorded#2:". The closing colon keeps number 1 followed by a "1" from reading as number 11.
std::string nextPrefix() {
    static std::atomic<unsigned long> loaded{0};
    return "recorded#" + std::to_string(++loaded) + ":";
}

}  // namespace

// The parser, the root check and the loader all report into the local `reason`, so the caller may
// pass null for `error`. On success the caller's string is left untouched.
std::shared_ptr<RecordedRegistry> RecordedRegistry::load(std::string_view bytes, std::string* error) {
    std::string reason;
    std::shared_ptr<const RegistrySnapshot> snapshot;
    if (auto root = plist::parsePropertyList(bytes, nullptr, &reason)) {
        if (const PropertyDictionary* dictionary = root->dictionary()) {
            snapshot = Loader(nextPrefix(), reason).load(*dictionary);
        } else {
            reason = "the root of the recording is not a dictionary";
        }
    }
    if (!snapshot) {
        if (error) {
            *error = reason;
        }
        return nullptr;
    }
    // Key is a private type, so although make_shared needs a public constructor, code outside the
    // class cannot name what that constructor asks for.
    return std::make_shared<RecordedRegistry>(Key{}, std::move(snapshot));
}

std::shared_ptr<RecordedRegistry> RecordedRegistry::loadFile(const std::filesystem::path& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) {
            *error = "cannot read " + file.string();
        }
        return nullptr;
    }
    std::ostringstream bytes;
    // An empty file leaves an empty string, which goes to the parser like any other content.
    bytes << in.rdbuf();
    return load(bytes.str(), error);
}

}  // namespace platform::ioregistry
