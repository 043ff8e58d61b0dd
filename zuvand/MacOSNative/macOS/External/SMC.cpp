// The controller answers a key-information request with the key's true size, which may pass the
// 32 bytes an answer holds: a read copies at most those 32.
#include "MacOSNative/macOS/External/SMC.h"

#include <algorithm>
#include <cstring>

#include "platform/hoststats/TemperatureSensors.h"

extern "C" {
// The header's extern declarations give these constants external linkage; a namespace-scope const
// in C++ would otherwise stay private to this file. The bytes read as ASCII: 0x54 0x43 0x58 0x43
// is "TCXC".
const std::uint32_t SMCKeyTCXC = 0x54435843;
const std::uint32_t SMCKeyCUS1 = 0x43555331;
const std::uint32_t SMCKeyTC0D = 0x54433044;
const std::uint32_t SMCKeyTC0C = 0x54433043;
const std::uint32_t SMCKeyTCAD = 0x54434144;

int SMCCallFunction(std::uint32_t selector, SMCKeyData_t* input, SMCKeyData_t* output) {
    using namespace macosnative;
    if (input == nullptr || output == nullptr) {
        return kIOReturnUnsupported;
    }
    // Finding and opening the service: the stand-in's controller; closing it is dropping the answer.
    const auto answer = platform::hoststats::smcKey(input->key);
    // Tested before the selector, so a wrong selector with no controller answers not found rather
    // than unsupported.
    if (!answer.controller) {
        return kIOReturnNotFound;
    }
    if (selector != kSMCHandleYPCEvent) {
        return kIOReturnUnsupported;
    }
    // The input must be a different record, since its key, command and size are still read after
    // this clear.
    std::memset(output, 0, sizeof *output);
    output->key = input->key;
    // A missing key is a successful call with the failure in `result`, so a caller has to look at
    // both.
    if (!answer.value) {
        output->result = kSMCKeyNotFound;
        return kIOReturnSuccess;
    }
    switch (input->command) {
        case kSMCGetKeyInfo:
            output->dataSize = answer.value->size();
            return kIOReturnSuccess;
        case kSMCReadKey: {
            const std::size_t count =
                std::min<std::uint64_t>({input->dataSize, answer.value->size(), sizeof output->bytes});
            std::memcpy(output->bytes, answer.value->data(), count);
            // Echoes the size asked for, which can exceed the bytes copied.
            output->dataSize = input->dataSize;
            return kIOReturnSuccess;
        }
        default:
            output->result = 1;
            return kIOReturnSuccess;
    }
}

int SMCReadKey(std::uint32_t key, std::uint8_t* buffer, std::uint64_t* size) {
    using namespace macosnative;
    if (key == 0 || buffer == nullptr || size == nullptr) {
        return kIOReturnBadArgument;
    }
    // Clears the full capacity, so `*size` has to be the buffer's true length on entry.
    std::memset(buffer, 0, *size);
    SMCKeyData_t request{};
    SMCKeyData_t answer{};
    request.key = key;
    request.command = kSMCGetKeyInfo;
    // The return code is not needed here: with no controller the answer stays zeroed, the second
    // call asks for 0 bytes, and its code reaches the caller with `*size` set to 0.
    SMCCallFunction(kSMCHandleYPCEvent, &request, &answer);
    if (answer.result != 0) {
        return answer.result == kSMCKeyNotFound ? kIOReturnNotFound : kIOReturnError;
    }
    request = SMCKeyData_t{};
    request.key = key;
    request.command = kSMCReadKey;
    request.dataSize = answer.dataSize;
    answer = SMCKeyData_t{};
    const int result = SMCCallFunction(kSMCHandleYPCEvent, &request, &answer);
    if (answer.result != 0) {
        return answer.result == kSMCKeyNotFound ? kIOReturnNotFound : kIOReturnError;
    }
    *size = std::min<std::uint64_t>({*size, request.dataSize, sizeof answer.bytes});
    std::memcpy(buffer, answer.bytes, *size);
    return result;
}

bool SMCGetCPUTemperature(std::uint32_t key, double* out) {
    std::uint8_t bytes[2] = {};
    std::uint64_t count = sizeof bytes;
    // The capacity of two clips longer values, so a longer key passes too, while a one-byte key
    // fails.
    const bool ok = SMCReadKey(key, bytes, &count) == 0 && count == 2;
    // The first byte holds whole degrees under a masked top bit, the second 256ths: 0x3d 0x40
    // gives 61 + 64/256 = 61.25.
    if (out != nullptr) {
        *out = ok ? bytes[1] / 256.0 + (bytes[0] & 0x7f) : 0.0;
    }
    return ok;
}
}
