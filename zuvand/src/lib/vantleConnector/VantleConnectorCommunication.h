#pragma once
// The transport between a connector and the device agent: it asks the agent for its
// configuration and hands every outcome of a read (a status and the agent's bytes) to its
// subscribers. Two transports implement it: the agent's own socket, and a relay through the
// compatibility helper over a TLM connection.
//
//   auto transport = std::make_shared<VantleDomainSocketMacos>(settings, loggerGroup);
//   auto connection = transport->SubscribeOnDataAvailable([](TlmStatus status, std::vector<uint8_t>&& bytes) {
//       if (TlmSuccess(status)) Parse(bytes);
//   });
//   transport->RequestVantleConfig();   // the outcome arrives through the subscription
//
// Always held by std::shared_ptr. Every operation may be called from any thread; subscribers are
// called on the thread that ended the read, with no lock of the transport held.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sarvik/base/SignalConnection.h"
#include "sarvik/config/Storage.h"
#include "sarvik/log/LoggerGroup.h"
#include "src/lib/utils/TlmStatus.h"

namespace telemetry {

class VantleConnectorCommunication : public std::enable_shared_from_this<VantleConnectorCommunication> {
public:
    using DataCallback = std::function<void(TlmStatus status, std::vector<uint8_t>&& bytes)>;

    // direct: the agent's own socket; otherwise the relay through the compatibility helper. Both
    // read their settings from `settings`. Defined in vantle_compat_comm, the lowest target that
    // knows both transports.
    static std::shared_ptr<VantleConnectorCommunication> CreateInstance(
        bool direct, std::shared_ptr<sarvik::config::Storage> settings,
        std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup);

    virtual ~VantleConnectorCommunication() = default;

    virtual TlmStatus Start() = 0;
    virtual void Stop() = 0;
    // Makes sure a read of the agent's next reply is pending.
    virtual void ReadFromVantle() = 0;
    // Asks the agent to send its configuration.
    virtual void RequestVantleConfig() = 0;
    // Every outcome of a read reaches every subscriber until the connection is released.
    [[nodiscard]] virtual sarvik::SignalConnection SubscribeOnDataAvailable(DataCallback callback) = 0;
};

}  // namespace telemetry
