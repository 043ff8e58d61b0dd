// The descriptors this process has open, so a test can show that the code under test leaks none:
//
//   const auto before = zv::testing::OpenDescriptorCount();
//   RunTheCode();
//   EXPECT_EQ(zv::testing::OpenDescriptorCount(), before);
//
// A count is only meaningful while no other thread of the test opens or closes descriptors.
#pragma once

#include <cstddef>
#include <vector>

namespace zv::testing {

// The open descriptors, lowest first.
std::vector<int> OpenDescriptors();
std::size_t OpenDescriptorCount();

}  // namespace zv::testing
