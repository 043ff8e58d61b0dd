#include "MacOSNative/macOS/Common/RateCounter.h"

namespace macosnative {

RateCounter::RateCounter(std::shared_ptr<platform::clock::Clock> clock) : clock_(std::move(clock)) {}

void RateCounter::update(std::uint64_t value) {
    const auto now = clock_->now();
    const bool based = rd0_ != Time{};
    if (based && value >= rn0_) {
        rn1_ = value;
        rd1_ = now;
        return;
    }
    if (based) {
        reset();
    }
    rn0_ = value;
    rd0_ = now;
}

void RateCounter::reset() {
    rn0_ = rn1_ = 0;
    rd0_ = rd1_ = Time{};
}

std::optional<SampleValue> RateCounter::read() const {
    if (rd0_ <= Time{} || rd1_ <= Time{}) {
        return std::nullopt;
    }
    const double interval = std::chrono::duration<double>(rd1_ - rd0_).count();
    if (!(interval > 0)) {
        return std::nullopt;
    }
    return SampleValue{static_cast<double>(rn1_ - rn0_) / interval, interval};
}

std::optional<SampleValue> RateCounter::sample() {
    const auto result = read();
    if (result) {
        rn0_ = rn1_;
        rd0_ = rd1_;
        rn1_ = 0;
        rd1_ = Time{};
    }
    return result;
}

}  // namespace macosnative
