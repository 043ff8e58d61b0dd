#include "MacOSNative/macOS/Common/ValueCounter.h"

namespace macosnative {
namespace {

double Seconds(std::chrono::system_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace

ValueCounter::ValueCounter(long capacity, std::shared_ptr<platform::clock::Clock> clock)
    : capacity_(capacity), clock_(std::move(clock)) {}

std::optional<SampleValue> ValueCounter::read() const {
    if (readings_.empty()) {
        return std::nullopt;
    }
    const auto now = clock_->now();
    const double interval = Seconds(now - readings_.front().time);
    if (!(interval > 0)) {
        return std::nullopt;
    }
    // Each reading holds from its time to the next one's; the newest holds until now. Dividing
    // before multiplying, newest first, keeps the sum the platform's to the last bit.
    double sum = 0;
    auto end = now;
    for (auto reading = readings_.rbegin(); reading != readings_.rend(); ++reading) {
        sum += (reading->value / interval) * Seconds(end - reading->time);
        end = reading->time;
    }
    return SampleValue{sum, interval};
}

void ValueCounter::append(double value) {
    readings_.push_back({value, clock_->now()});
    if (static_cast<long>(readings_.size()) < capacity_) {
        return;
    }
    const auto oldest = readings_.front().time;
    const auto average = read();
    readings_.assign(1, Reading{average ? average->value : 0, oldest});
}

std::optional<SampleValue> ValueCounter::sample() {
    if (readings_.empty()) {
        return std::nullopt;
    }
    const auto result = read();
    readings_.erase(readings_.begin(), readings_.end() - 1);
    return result;
}

}  // namespace macosnative
