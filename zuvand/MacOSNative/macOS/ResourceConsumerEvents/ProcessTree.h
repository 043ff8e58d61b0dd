#pragma once
// Processes arranged by parent id, so each one can absorb the sums of its descendants: after a
// roll-up every child of the kernel, of the first process or of a user's service manager stands
// for its whole subtree.
//
//   if (auto tree = ProcessTree::initWith(records)) { tree->rollUp(); auto nodes = tree->flatten(); }
//
// A process whose parent is not among the records is a top-level node. On Linux there is no
// process 0: the tree roots at process 1. A tree lives for one consolidation; one thread.

#include <memory>
#include <optional>
#include <vector>

#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerInfo.h"

namespace macosnative {

class ProcessTree {
public:
    // Nothing when no top-level process is found (an empty list).
    static std::unique_ptr<ProcessTree> initWith(std::vector<AppConsumerInfo> elements);

    bool canRollUpChildren() const;
    void rollUp();
    // Breadth first from this node; the nodes that represent a process.
    std::vector<const ProcessTree*> flatten() const;

    std::optional<AppConsumerInfo> representedObject;
    std::vector<std::unique_ptr<ProcessTree>> children;
};

}  // namespace macosnative
