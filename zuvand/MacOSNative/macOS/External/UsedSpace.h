/* The used bytes of one mounted volume, from its file-system status record as the platform's
 * getfsstat fills it: the volume's own space-used attribute when it reports one, else its
 * blocks in use times the block size. Plain C, so a C host includes it as it is, beside the C
 * library's <sys/statfs.h> too (the platform's record is struct platform_mounts_statfs there).
 *
 *   uint64_t used = getUsedSpace(&record);
 *
 * Stateless; any thread.
 */
#pragma once

#include <stdint.h>

#include "platform/mounts/Statfs.h"

#ifdef __cplusplus
extern "C" uint64_t getUsedSpace(const platform::mounts::statfs* record);
#else
uint64_t getUsedSpace(const struct platform_mounts_statfs* record);
#endif
