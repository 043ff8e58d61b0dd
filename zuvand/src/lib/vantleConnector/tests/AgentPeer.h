#pragma once
// Test support: the device agent played by the test itself, on a real listening socket at the
// given path (its missing folders made by root with mode 0755), so tests decide every byte the
// transport receives and see every byte it sends.
//
//   AgentPeer agent(kSocketPath);
//   transport->ReadFromVantle();
//   ASSERT_TRUE(agent.Accept());
//   agent.Write(EncodeVantleFrame(VantleMessageType::ConfigReply, Bytes("{}")));

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sarvik/base/Handles.h"

namespace telemetry::testing {

using namespace std::chrono_literals;

std::vector<uint8_t> Bytes(std::string_view text);

class AgentPeer {
public:
    explicit AgentPeer(std::filesystem::path socketPath);
    ~AgentPeer();
    AgentPeer(const AgentPeer&) = delete;
    AgentPeer& operator=(const AgentPeer&) = delete;

    // Takes the next connection, which replaces the current one; false when none came in time.
    bool Accept(std::chrono::milliseconds timeout = 5s);
    int Connections() const { return m_connections; }

    void Write(std::span<const uint8_t> bytes) const;
    // Exactly `count` bytes of the current connection, or nothing when they did not come in time.
    std::optional<std::vector<uint8_t>> Read(std::size_t count, std::chrono::milliseconds timeout = 5s) const;
    // Nothing is waiting to be read on the current connection.
    bool NothingReceived() const;
    // The transport closed the current connection (after whatever it still sent).
    bool SawClose(std::chrono::milliseconds timeout = 5s) const;
    void CloseConnection();

private:
    std::filesystem::path m_path;
    sarvik::unique_fd m_listener;
    sarvik::unique_fd m_connection;
    int m_connections = 0;
};

}  // namespace telemetry::testing
