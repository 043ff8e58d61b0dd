/*
 * Turns readings of a growing counter into a rate, from a base and the newest reading, both
 * stamped; a successful sample makes the newest the next base, so successive rates cover adjoining
 * intervals.
 */
#include "MacOSNative/macOS/Common/RateCounter.h"

namespace macosnative {

RateCounter::RateCounter(std::shared_ptr<platform::clock::Clock> clock) : m_clock(std::move(clock)) {}

void RateCounter::update(std::uint64_t value) {
    const auto now = m_clock->now();
    const bool based = m_rd0 != Time{};
    if (based && value >= m_rn0) {
        m_rn1 = value;
        m_rd1 = now;
        return;
    }
    if (based) {
        reset();
    }
    m_rn0 = value;
    m_rd0 = now;
}

void RateCounter::reset() {
    m_rn0 = m_rn1 = 0;
    m_rd0 = m_rd1 = Time{};
}

std::optional<SampleValue> RateCounter::read() const {
    if (m_rd0 <= Time{} || m_rd1 <= Time{}) {
        return std::nullopt;
    }
    const double interval = std::chrono::duration<double>(m_rd1 - m_rd0).count();
    // The wall clock can stand still or step back between readings; then there is no rate, and
    // sample() keeps the base.
    if (!(interval > 0)) {
        return std::nullopt;
    }
    // 1000 bytes, then 4000 two seconds later, give 1500.
    return SampleValue{static_cast<double>(m_rn1 - m_rn0) / interval, interval};
}

std::optional<SampleValue> RateCounter::sample() {
    const auto result = read();
    if (result) {
        m_rn0 = m_rn1;
        m_rd0 = m_rd1;
        m_rn1 = 0;
        m_rd1 = Time{};
    }
    return result;
}

}  // namespace macosnative
