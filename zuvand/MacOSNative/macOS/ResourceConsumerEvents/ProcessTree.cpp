/*
 * Builds a tree out of a flat list of process records, folds the sums of descendants into their
 * ancestors and lists what is left. The tree owns its nodes through the children vectors, under a
 * root that represents no process. rollUp changes the tree in place, so flatten gives the full
 * list before it and the reduced one after it.
 */
#include "MacOSNative/macOS/ResourceConsumerEvents/ProcessTree.h"

#include <deque>
#include <map>

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {

std::unique_ptr<ProcessTree> ProcessTree::initWith(std::vector<AppConsumerInfo> elements) {
    std::map<std::int64_t, std::unique_ptr<ProcessTree>> live;
    for (AppConsumerInfo& element : elements) {
        auto node = std::make_unique<ProcessTree>();
        // The pid is read before the element is moved from. If two records share a pid, the later
        // one replaces the earlier.
        const std::int64_t pid = element.pid;
        node->representedObject = std::move(element);
        live[pid] = std::move(node);
    }
    // Parents are found among all nodes, moved or not: raw pointers of the fixed copy.
    std::map<std::int64_t, ProcessTree*> all;
    for (auto& [pid, node] : live) {
        all[pid] = node.get();
    }
    for (auto& [pid, node] : all) {
        const AppConsumerInfo& element = *node->representedObject;
        if (element.ppid < 1 && element.pid < 1) {
            continue;
        }
        const auto parent = all.find(element.ppid);
        // A process with an unknown parent, or one that is its own parent, stays in `live` and so
        // becomes top level.
        if (parent == all.end() || parent->second == node) {
            continue;
        }
        // Moving the unique_ptr leaves the node at its address, so the pointers in `all` stay
        // valid. With pids 1 (parent 0), 10 (parent 1) and 11 (parent 10), only 1 remains in
        // `live`.
        parent->second->children.push_back(std::move(live.at(pid)));
        live.erase(pid);
    }
    if (live.empty()) {
        Logger::shared().logWith(Logger::error,
                                 "Internal error. ProcessTree creation failed. No top level processes found.");
        return nullptr;
    }
    auto root = std::make_unique<ProcessTree>();
    for (auto& [pid, node] : live) {
        root->children.push_back(std::move(node));
    }
    return root;
}

// The root without a process also answers false, which keeps top-level nodes apart.
bool ProcessTree::canRollUpChildren() const {
    if (!representedObject) {
        return false;
    }
    const bool kernelOrFirst =
        (representedObject->pid == 0 || representedObject->pid == 1) && representedObject->ppid == 0;
    // A user's own service manager starts the applications of a session, as launchd does.
    return !kernelOrFirst && !representedObject->isServiceManager;
}

// Children go first, so their sums already hold their own descendants when they are added here. In
// a chain 1, 10, 11, process 11 folds into 10, while 10 stays a child of 1.
void ProcessTree::rollUp() {
    for (auto& child : children) {
        child->rollUp();
    }
    if (!canRollUpChildren()) {
        return;
    }
    if (!children.empty()) {
        // A parent without sums starts from zero, so its children's sums are not lost.
        AppConsumerAttributes sums = representedObject->aggregatedAttributes.value_or(AppConsumerAttributes::zero(0));
        for (const auto& child : children) {
            if (child->representedObject && child->representedObject->aggregatedAttributes) {
                sums.add(*child->representedObject->aggregatedAttributes);
            }
        }
        representedObject->aggregatedAttributes = sums;
    }
    // This destroys the absorbed nodes; pointers to them from an earlier flatten dangle.
    children.clear();
}

// The pointers are borrowed from the tree and must not outlive it.
std::vector<const ProcessTree*> ProcessTree::flatten() const {
    std::vector<const ProcessTree*> result;
    std::deque<const ProcessTree*> work{this};
    while (!work.empty()) {
        const ProcessTree* node = work.front();
        work.pop_front();
        if (node->representedObject) {
            result.push_back(node);
        }
        for (const auto& child : node->children) {
            work.push_back(child.get());
        }
    }
    return result;
}

}  // namespace macosnative
