/* The system management controller's C interface: the key constants of the processor
 * temperature, one struct call, a key read and the processor-temperature read, for the module's
 * temperature sensor and for a host that asks the controller itself. (The HID sensor list of
 * Apple silicon is HIDTemperatureSensors.h.) Plain C, so a C host includes it as it is.
 *
 *   double celsius = 0;
 *   if (SMCGetCPUTemperature(SMCKeyTC0D, &celsius)) use(celsius);
 *
 * The functions answer the platform's I/O return codes: 0 success, 0xe00002de a bad argument,
 * 0xe00002f0 no controller or no such key, 0xe00002c9 any other failure. Each call opens and
 * closes its own connection; no state; any thread. On Linux the controller is
 * platform/hoststats's stand-in, which answers from the machine's temperature sensors.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* The request and answer of one struct call, 88 bytes in native byte order. */
typedef struct {
    uint32_t key;
    uint8_t reserved0[28];
    uint64_t dataSize; /* the key's value size */
    uint8_t reserved1[8];
    uint8_t result; /* 0 success, 132 no such key */
    uint8_t status;
    uint8_t command; /* 9 key information, 5 read the value */
    uint8_t reserved2[5];
    uint8_t bytes[32];
} SMCKeyData_t;

#ifdef __cplusplus
static_assert(sizeof(SMCKeyData_t) == 88 && offsetof(SMCKeyData_t, dataSize) == 32 &&
                  offsetof(SMCKeyData_t, result) == 48 && offsetof(SMCKeyData_t, command) == 50 &&
                  offsetof(SMCKeyData_t, bytes) == 56,
              "the controller's call record");
#else
_Static_assert(sizeof(SMCKeyData_t) == 88 && offsetof(SMCKeyData_t, dataSize) == 32 &&
                   offsetof(SMCKeyData_t, result) == 48 && offsetof(SMCKeyData_t, command) == 50 &&
                   offsetof(SMCKeyData_t, bytes) == 56,
               "the controller's call record");
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Four characters, the first in the most significant byte. */
extern const uint32_t SMCKeyTCXC;
extern const uint32_t SMCKeyCUS1;
extern const uint32_t SMCKeyTC0D;
extern const uint32_t SMCKeyTC0C;
extern const uint32_t SMCKeyTCAD;

int SMCCallFunction(uint32_t selector, SMCKeyData_t* input, SMCKeyData_t* output);
/* `size`: in, the buffer's capacity; out, the bytes copied (never more than the answer's 32). */
int SMCReadKey(uint32_t key, uint8_t* buffer, uint64_t* size);
/* True when exactly two bytes were read; `out` (may be null) gets the degrees, else 0. */
bool SMCGetCPUTemperature(uint32_t key, double* out);

#ifdef __cplusplus
}

#include <cstdint>

namespace macosnative {

using ::SMCKeyData_t;

constexpr std::uint32_t kSMCHandleYPCEvent = 2;
constexpr std::uint8_t kSMCReadKey = 5;
constexpr std::uint8_t kSMCGetKeyInfo = 9;
constexpr std::uint8_t kSMCKeyNotFound = 132;
constexpr int kIOReturnSuccess = 0;
constexpr int kIOReturnError = static_cast<int>(0xe00002c9);
constexpr int kIOReturnBadArgument = static_cast<int>(0xe00002de);
constexpr int kIOReturnNotFound = static_cast<int>(0xe00002f0);
constexpr int kIOReturnUnsupported = static_cast<int>(0xe00002c7);

}  // namespace macosnative
#endif
