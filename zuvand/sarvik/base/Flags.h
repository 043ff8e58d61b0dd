#pragma once
// A 32-bit set of bits over an enumeration whose enumerators are single bits or combinations.
//
//   enum class StreamFlag : uint32_t { Shared = 0x1, Uds = 0x20 };
//   sarvik::Flags<StreamFlag> flags = sarvik::Flags<StreamFlag>(StreamFlag::Uds) | StreamFlag::Shared;
//   if (flags.Test(StreamFlag::Uds)) ...
//
// A plain value; no locks.

#include <cstdint>
#include <type_traits>

namespace sarvik {

template <typename E>
requires std::is_enum_v<E>
class Flags {
public:
    constexpr Flags() noexcept = default;
    constexpr Flags(E bits) noexcept : m_mask(static_cast<uint32_t>(bits)) {}  // NOLINT: a bit is a set
    constexpr explicit Flags(uint32_t mask) noexcept : m_mask(mask) {}

    constexpr uint32_t Value() const noexcept { return m_mask; }
    constexpr bool Empty() const noexcept { return m_mask == 0; }

    // Testing for no bits asks whether the set is empty; otherwise every given bit must be set.
    constexpr bool Test(Flags bits) const noexcept {
        if (bits.m_mask == 0)
            return m_mask == 0;
        return (m_mask | bits.m_mask) == m_mask;
    }

    constexpr Flags& Set(Flags bits) noexcept {
        m_mask |= bits.m_mask;
        return *this;
    }
    constexpr Flags& Clear(Flags bits) noexcept {
        m_mask &= ~bits.m_mask;
        return *this;
    }

    constexpr Flags& operator|=(Flags bits) noexcept { return Set(bits); }
    constexpr Flags& operator&=(Flags bits) noexcept {
        m_mask &= bits.m_mask;
        return *this;
    }
    friend constexpr Flags operator|(Flags a, Flags b) noexcept { return Flags(a.m_mask | b.m_mask); }
    friend constexpr Flags operator&(Flags a, Flags b) noexcept { return Flags(a.m_mask & b.m_mask); }
    friend constexpr bool operator==(Flags a, Flags b) noexcept = default;

private:
    uint32_t m_mask = 0;
};

}  // namespace sarvik
