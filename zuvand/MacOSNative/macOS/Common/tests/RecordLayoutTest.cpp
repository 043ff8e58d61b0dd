#include <gtest/gtest.h>

#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"

extern "C" size_t macosnative_c_record_size(int which);

namespace macosnative {
namespace {

// The C++ sizes are checked by the header's own static_asserts; a C compiler gives the same.
TEST(RecordLayout, ACCompilerGivesEveryRecordItsSize) {
    const size_t expected[] = {1768, 1544, 520, 3680, 24, 80, 280, 96, 48, 56, 40, 3608, 40, 2052, 56, 32};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(macosnative_c_record_size(i), expected[i]) << i;
    }
    EXPECT_EQ(macosnative_c_record_size(16), 0u);
}

}  // namespace
}  // namespace macosnative
