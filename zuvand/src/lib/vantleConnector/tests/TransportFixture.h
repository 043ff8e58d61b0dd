#pragma once
// Test support for the agent transport: a transport over in-memory settings, and a recorder of
// the outcomes it emits, waited for with a deadline.
//
//   auto transport = MakeTransport(Attempts(2, /*intervalMs=*/5));
//   OutcomeRecorder outcomes(*transport);
//   transport->ReadFromVantle();
//   auto outcome = outcomes.Next();

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sarvik/config/MemoryStorage.h"
#include "src/lib/vantleConnector/VantleDomainSocketMacos.h"

namespace telemetry::testing {

using namespace std::chrono_literals;

struct TransportSettings {
    int attempts = 3;
    int intervalMs = 5;
    std::string pipeName;  // empty: the default path
};

inline TransportSettings Attempts(int attempts, int intervalMs = 5) {
    TransportSettings settings;
    settings.attempts = attempts;
    settings.intervalMs = intervalMs;
    return settings;
}

inline TransportSettings PipeName(std::string pipeName) {
    TransportSettings settings;
    settings.pipeName = std::move(pipeName);
    return settings;
}

inline std::shared_ptr<sarvik::config::Storage> MakeSettings(const TransportSettings& settings) {
    using sarvik::config::Key;
    using sarvik::config::Value;
    return sarvik::config::CreateMemoryStorage(
        {{Key("VantleConnector/MaxRetryNumber", '/'), Value(settings.attempts)},
         {Key("VantleConnector/ConnectionRetryIntervalInMilliseconds", '/'), Value(settings.intervalMs)},
         {Key("VantleConnector/VantlePipeName", '/'), Value(settings.pipeName.c_str())}},
        "Settings", {});
}

inline std::shared_ptr<VantleDomainSocketMacos> MakeTransport(const TransportSettings& settings = {}) {
    return std::make_shared<VantleDomainSocketMacos>(MakeSettings(settings), nullptr);
}

struct Outcome {
    TlmStatus status;
    std::vector<uint8_t> bytes;
};

class OutcomeRecorder {
public:
    explicit OutcomeRecorder(VantleConnectorCommunication& transport)
        : m_connection(transport.SubscribeOnDataAvailable([this](TlmStatus status, std::vector<uint8_t>&& bytes) {
              std::lock_guard lock(m_mutex);
              m_outcomes.push_back({status, std::move(bytes)});
              m_changed.notify_all();
          })) {}

    std::optional<Outcome> Next(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [&] { return !m_outcomes.empty(); }))
            return std::nullopt;
        Outcome outcome = std::move(m_outcomes.front());
        m_outcomes.pop_front();
        return outcome;
    }

    // No outcome comes within a short while: gives one that must not come a fair chance.
    bool NoneWithin(std::chrono::milliseconds settle = 100ms) { return !Next(settle); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Outcome> m_outcomes;
    sarvik::SignalConnection m_connection;
};

}  // namespace telemetry::testing
