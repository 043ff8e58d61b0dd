#pragma once
// The system management controller's C interface: the key constants of the processor
// temperature, one struct call, a key read and the processor-temperature read, for the module's
// temperature sensor and for a host that asks the controller itself. (The HID sensor list of
// Apple silicon is HIDTemperatureSensors.h.)
//
//   double celsius = 0;
//   if (SMCGetCPUTemperature(SMCKeyTC0D, &celsius)) use(celsius);
//
// Each call opens and closes its own connection; no state; any thread. On Linux the controller
// is platform/hoststats's stand-in, which answers from the machine's temperature sensors.
#include <cstddef>
#include <cstdint>

namespace macosnative {

// The request and answer of one struct call, 88 bytes in native byte order.
struct SMCKeyData_t {
    std::uint32_t key;
    std::uint8_t reserved0[28];
    std::uint64_t dataSize;  // the key's value size
    std::uint8_t reserved1[8];
    std::uint8_t result;  // 0 success, 132 no such key
    std::uint8_t status;
    std::uint8_t command;  // 9 key information, 5 read the value
    std::uint8_t reserved2[5];
    std::uint8_t bytes[32];
};
static_assert(sizeof(SMCKeyData_t) == 88);
static_assert(offsetof(SMCKeyData_t, dataSize) == 32 && offsetof(SMCKeyData_t, result) == 48 &&
              offsetof(SMCKeyData_t, command) == 50 && offsetof(SMCKeyData_t, bytes) == 56);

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

extern "C" {
extern const std::uint32_t SMCKeyTCXC;
extern const std::uint32_t SMCKeyCUS1;
extern const std::uint32_t SMCKeyTC0D;
extern const std::uint32_t SMCKeyTC0C;
extern const std::uint32_t SMCKeyTCAD;

int SMCCallFunction(std::uint32_t selector, macosnative::SMCKeyData_t* input, macosnative::SMCKeyData_t* output);
// `size`: in, the buffer's capacity; out, the bytes copied (never more than the answer's 32).
int SMCReadKey(std::uint32_t key, std::uint8_t* buffer, std::uint64_t* size);
bool SMCGetCPUTemperature(std::uint32_t key, double* out);
}
