/*
 * Checks the mode store and its change notification through a minimal concrete configuration.
 * Changes are delivered on another thread, so the tests record them in a locked list and wait for
 * an expected count before comparing the contents.
 */
#include "src/lib/lumoLocalConfig/LumoLocalConfig.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "src/lib/utils/testing/LogCapture.h"
#include "testing/Eventually.h"

namespace {

using telemetry::LocalConfigDiag;
using telemetry::testing::LogCapture;

// Fills in the three pure virtual methods with fixed answers, so the tests drive the base class by
// calling SetLumoMode directly. The null group leaves the logger outside any logger group.
class FixedLumoConfig final : public telemetry::LumoLocalConfig {
public:
    FixedLumoConfig() : LumoLocalConfig(nullptr) {}
    TlmStatus Load() override { return TlmStatus::Success; }
    TlmStatus Watch() override { return TlmStatus::NotSupported; }
    sarvik::PlatformString Source() const override { return "fixed"; }
};

// Collects the delivered modes. The delivering thread appends while the test thread reads, hence
// the mutex. The recorder keeps a pointer to this object, so the object must outlive the
// connection; the tests declare it first for that reason.
class Received {
public:
    std::function<void(LumoMode)> Recorder() {
        return [this](LumoMode mode) {
            std::lock_guard lock(m_mutex);
            m_modes.push_back(mode);
        };
    }
    std::vector<LumoMode> Modes() const {
        std::lock_guard lock(m_mutex);
        return m_modes;
    }
    // Polls through Modes(), which copies the list under the lock, and accepts more than count
    // entries. Tests that need an exact list compare it afterwards.
    bool Has(std::size_t count) const {
        return zv::testing::Eventually([&] { return Modes().size() >= count; });
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LumoMode> m_modes;
};

TEST(LumoLocalConfig, StartsNotConfigured) {
    FixedLumoConfig config;
    EXPECT_EQ(config.GetLumoMode(), LumoMode::NotConfigured);
    EXPECT_EQ(fmt::format("{}", config.GetLumoMode()), "<Not Configured>");
}

TEST(LumoLocalConfig, AChangeReachesEverySubscriberAndTheSameModeDoesNot) {
    LogCapture log(LocalConfigDiag::s_localConfigLogger);
    FixedLumoConfig config;
    Received first;
    Received second;
    auto a = config.Subscribe(first.Recorder());
    auto b = config.Subscribe(second.Recorder());
    EXPECT_TRUE(log.Contains(sarvik::log::Level::Info, "Subscribe Lumo Mode change."));

    config.SetLumoMode(LumoMode::UEM);
    ASSERT_TRUE(first.Has(1));
    ASSERT_TRUE(second.Has(1));
    EXPECT_EQ(config.GetLumoMode(), LumoMode::UEM);
    EXPECT_TRUE(log.Contains(sarvik::log::Level::Info, "Lumo Mode is changed to UEM."));

    config.SetLumoMode(LumoMode::UEM);
    EXPECT_TRUE(log.Contains(sarvik::log::Level::Info, "Lumo Mode is still UEM."));
    // A later change is delivered after anything the repeat could have queued.
    config.SetLumoMode(LumoMode::Disabled);
    ASSERT_TRUE(first.Has(2));
    EXPECT_EQ(first.Modes(), (std::vector<LumoMode>{LumoMode::UEM, LumoMode::Disabled}));
    ASSERT_TRUE(second.Has(2));
    EXPECT_EQ(second.Modes(), (std::vector<LumoMode>{LumoMode::UEM, LumoMode::Disabled}));
}

TEST(LumoLocalConfig, QuickChangesArriveInOrder) {
    FixedLumoConfig config;
    Received received;
    auto connection = config.Subscribe(received.Recorder());
    // Neighbouring modes differ, also from Disabled back to UEM between rounds, so each call is a
    // real change and 50 rounds of three give 150 deliveries.
    for (int round = 0; round < 50; ++round) {
        config.SetLumoMode(LumoMode::UEM);
        config.SetLumoMode(LumoMode::Zenlith);
        config.SetLumoMode(LumoMode::Disabled);
    }
    ASSERT_TRUE(received.Has(150));
    const auto modes = received.Modes();
    // UEM, Zenlith and Disabled have the values 1, 2 and 3, so position i must hold i % 3 + 1: at
    // 4 that is 2, Zenlith.
    for (std::size_t i = 0; i < modes.size(); ++i)
        ASSERT_EQ(static_cast<uint32_t>(modes[i]), i % 3 + 1) << "at " << i;
}

TEST(LumoLocalConfig, ALateSubscriberMissesEarlierChanges) {
    FixedLumoConfig config;
    Received early;
    auto first = config.Subscribe(early.Recorder());
    config.SetLumoMode(LumoMode::Zenlith);
    // Zenlith must be delivered before the second subscription is made; otherwise the late
    // subscriber could still receive it.
    ASSERT_TRUE(early.Has(1));
    Received late;
    auto second = config.Subscribe(late.Recorder());
    config.SetLumoMode(LumoMode::Disabled);
    ASSERT_TRUE(early.Has(2));
    ASSERT_TRUE(late.Has(1));
    EXPECT_EQ(late.Modes(), std::vector<LumoMode>{LumoMode::Disabled});
}

TEST(LumoLocalConfig, ASubscriberMayReadAndSetTheMode) {
    FixedLumoConfig config;
    Received received;
    auto recorder = received.Recorder();
    auto connection = config.Subscribe([&](LumoMode mode) {
        // Records NotConfigured if the stored mode is not the delivered one, so a mismatch shows
        // up in the final comparison. For UEM the read comes before the nested SetLumoMode, which
        // queues Zenlith for a later pass.
        recorder(config.GetLumoMode() == mode ? mode : LumoMode::NotConfigured);
        if (mode == LumoMode::UEM)
            config.SetLumoMode(LumoMode::Zenlith);
    });
    config.SetLumoMode(LumoMode::UEM);
    ASSERT_TRUE(received.Has(2));
    EXPECT_EQ(received.Modes(), (std::vector<LumoMode>{LumoMode::UEM, LumoMode::Zenlith}));
}

}  // namespace
