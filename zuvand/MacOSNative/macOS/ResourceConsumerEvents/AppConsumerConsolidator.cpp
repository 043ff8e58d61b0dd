/*
 * Builds a process tree, rolls sums up it, then merges the flattened nodes by user and package
 * name. If no tree can be built, the input comes back unconsolidated. The first node met for a key
 * supplies the identity fields of the result, and later ones add only their sums.
 */
#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerConsolidator.h"

#include <map>
#include <string>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ProcessTree.h"

namespace macosnative {

std::vector<AppConsumerInfo> AppConsumerConsolidator::consolidateWithConsumers(
    const std::vector<AppConsumerInfo>& consumers) {
    auto tree = ProcessTree::initWith(consumers);
    if (!tree) {
        Logger::shared().logWith(Logger::error, "Could not create process tree. App consumer consolidation failed.");
        return consumers;
    }
    tree->rollUp();
    std::map<std::string, AppConsumerInfo> kept;
    // The map sorts by key, so this list keeps the order in which keys were first met.
    std::vector<std::string> order;
    for (const ProcessTree* node : tree->flatten()) {
        const AppConsumerInfo& element = *node->representedObject;
        const std::string key = element.user + ":" + element.packageName;
        const auto found = kept.find(key);
        if (found == kept.end()) {
            kept.emplace(key, element);
            order.push_back(key);
        } else {
            found->second.merge(element);
        }
    }
    std::vector<AppConsumerInfo> result;
    result.reserve(order.size());
    for (const std::string& key : order) {
        result.push_back(std::move(kept.at(key)));
    }
    return result;
}

}  // namespace macosnative
