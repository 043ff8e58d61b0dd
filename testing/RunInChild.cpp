#include "testing/RunInChild.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "testing/ChildProcess.h"

namespace zv::testing {

ChildOutcome RunInChild(const std::function<void()>& body, std::chrono::nanoseconds patience) {
    auto child = ChildProcess::Fork(body);
    if (!child)
        return {-1, "fork failed"};
    const auto status = child->WaitForExit(patience);
    if (!status)
        child->Stop();
    std::cerr << child->Errors();
    return {status.value_or(-1), child->Output()};
}

ChildOutcome RunCheckedInChild(const std::function<void()>& body, std::chrono::nanoseconds patience) {
    return RunInChild(
        [&body] {
            body();
            if (::testing::Test::HasFailure()) {
                std::fflush(nullptr);
                ::_exit(3);
            }
        },
        patience);
}

}  // namespace zv::testing
