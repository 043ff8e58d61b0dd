#include "testing/RunInChild.h"

#include <iostream>

#include "testing/ChildProcess.h"

namespace zv::testing {

ChildOutcome RunInChild(const std::function<void()>& body) {
    auto child = ChildProcess::Fork(body);
    if (!child)
        return {-1, "fork failed"};
    const auto status = child->WaitForExit();
    if (!status)
        child->Stop();
    std::cerr << child->Errors();
    return {status.value_or(-1), child->Output()};
}

}  // namespace zv::testing
