// Little-endian loads and stores of the IPC wire formats (message headers, handshake blocks,
// the name length of an Open), independent of the host's byte order and alignment.
//
//   storeLittleEndian<uint32_t>(out + 32, header.size);
//   uint64_t id = loadLittleEndian<uint64_t>(in + 16);
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>

namespace sarvik::ipc {

template <std::unsigned_integral T>
inline void storeLittleEndian(uint8_t* out, T value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &value, sizeof(T));
    } else {
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            out[i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
}

template <std::unsigned_integral T>
inline T loadLittleEndian(const uint8_t* in) {
    T value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, in, sizeof(T));
    } else {
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            value |= static_cast<T>(in[i]) << (8 * i);
        }
    }
    return value;
}

}  // namespace sarvik::ipc
