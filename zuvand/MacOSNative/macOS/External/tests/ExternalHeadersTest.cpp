// The exported C interface as a C caller sees it (tests/ExternalHeadersCheck.c): the same record
// sizes as C++ and the same answers.
#include <gtest/gtest.h>

#include "MacOSNative/macOS/External/SMC.h"
#include "MacOSNative/macOS/External/UsedSpace.h"
#include "platform/hoststats/TemperatureSensors.h"

extern "C" {
size_t macosnative_c_smc_record_size(void);
size_t macosnative_c_statfs_record_size(void);
double macosnative_c_die_temperature(void);
uint64_t macosnative_c_used_space(uint64_t blocks, uint64_t freeBlocks, uint32_t blockSize);
}

namespace macosnative {
namespace {

TEST(ExternalHeaders, ACCallerSeesTheRecordsAndAnswersOfCPlusPlus) {
    EXPECT_EQ(macosnative_c_smc_record_size(), sizeof(SMCKeyData_t));
    EXPECT_EQ(macosnative_c_statfs_record_size(), sizeof(platform::mounts::statfs));

    platform::hoststats::setSmcKeyTable(platform::hoststats::SmcKeyTable{{SMCKeyTC0D, {0x3d, 0x40}}});
    EXPECT_EQ(macosnative_c_die_temperature(), 61.25);
    platform::hoststats::setSmcKeyTable(platform::hoststats::SmcKeyTable{});
    EXPECT_EQ(macosnative_c_die_temperature(), -1);
    platform::hoststats::setSmcKeyTable(std::nullopt);

    EXPECT_EQ(macosnative_c_used_space(1000, 250, 4096), 750u * 4096);
}

}  // namespace
}  // namespace macosnative
