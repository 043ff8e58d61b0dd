/* The module's exported C headers compiled as C: their _Static_assert checks run here too, and
 * the functions are called from C, as a C host calls them; the C++ test compares the answers. */
#include <string.h>

#include "MacOSNative/macOS/External/SMC.h"
#include "MacOSNative/macOS/External/UsedSpace.h"

size_t macosnative_c_smc_record_size(void);
size_t macosnative_c_statfs_record_size(void);
double macosnative_c_die_temperature(void);
uint64_t macosnative_c_used_space(uint64_t blocks, uint64_t freeBlocks, uint32_t blockSize);

size_t macosnative_c_smc_record_size(void) {
    return sizeof(SMCKeyData_t);
}

size_t macosnative_c_statfs_record_size(void) {
    return sizeof(struct statfs);
}

/* -1 when the controller has no die temperature. */
double macosnative_c_die_temperature(void) {
    double celsius = 0;
    return SMCGetCPUTemperature(SMCKeyTC0D, &celsius) ? celsius : -1;
}

uint64_t macosnative_c_used_space(uint64_t blocks, uint64_t freeBlocks, uint32_t blockSize) {
    struct statfs record;
    memset(&record, 0, sizeof record);
    strcpy(record.f_mntonname, "/");
    strcpy(record.f_fstypename, "ext4");
    record.f_blocks = blocks;
    record.f_bfree = freeBlocks;
    record.f_bsize = blockSize;
    return getUsedSpace(&record);
}
