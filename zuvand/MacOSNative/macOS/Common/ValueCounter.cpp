#include "MacOSNative/macOS/Common/ValueCounter.h"

namespace macosnative {
namespace {

double Seconds(std::chrono::system_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace

ValueCounter::ValueCounter(long capacity, std::shared_ptr<platform::clock::Clock> clock)
    : m_capacity(capacity), m_clock(std::move(clock)) {}

std::optional<SampleValue> ValueCounter::read() const {
    if (m_readings.empty()) {
        return std::nullopt;
    }
    const auto now = m_clock->now();
    const double interval = Seconds(now - m_readings.front().time);
    if (!(interval > 0)) {
        return std::nullopt;
    }
    // Each reading holds from its time to the next one's; the newest holds until now. Dividing
    // before multiplying, newest first, keeps the sum the platform's to the last bit.
    double sum = 0;
    auto end = now;
    for (auto reading = m_readings.rbegin(); reading != m_readings.rend(); ++reading) {
        sum += (reading->value / interval) * Seconds(end - reading->time);
        end = reading->time;
    }
    return SampleValue{sum, interval};
}

void ValueCounter::append(double value) {
    m_readings.push_back({value, m_clock->now()});
    if (static_cast<long>(m_readings.size()) < m_capacity) {
        return;
    }
    const auto oldest = m_readings.front().time;
    const auto average = read();
    m_readings.assign(1, Reading{average ? average->value : 0, oldest});
}

std::optional<SampleValue> ValueCounter::sample() {
    if (m_readings.empty()) {
        return std::nullopt;
    }
    const auto result = read();
    m_readings.erase(m_readings.begin(), m_readings.end() - 1);
    return result;
}

}  // namespace macosnative
