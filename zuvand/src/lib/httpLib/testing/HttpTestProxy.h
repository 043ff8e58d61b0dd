#pragma once
// Test support: a forwarding HTTP proxy on loopback (127.0.0.1 or ::1). A CONNECT request opens
// a tunnel to the named host and port; a request with a whole URL as its target is sent on to
// that host in origin form. It records the target of every request, so a test sees that a
// transfer went through it.
//
//   HttpTestProxy proxy;
//   config.staticProxy = proxy.Address();           // "127.0.0.1:<port>"
//   ... request ...
//   EXPECT_EQ(proxy.Targets(), std::vector<std::string>{"localhost:443"});
//
// Only loopback targets are served: anything else gets 403, so no test traffic leaves the machine.
// Accessors may be called from any thread; the destructor ends every tunnel.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/LoopbackListener.h"

namespace telemetry::testing {

class HttpTestProxy {
public:
    // Listening on 127.0.0.1, or on ::1.
    explicit HttpTestProxy(zv::testing::LoopbackFamily family = zv::testing::LoopbackFamily::IPv4);
    ~HttpTestProxy();
    HttpTestProxy(const HttpTestProxy&) = delete;
    HttpTestProxy& operator=(const HttpTestProxy&) = delete;

    uint16_t Port() const { return m_listener->Port(); }
    // "127.0.0.1:<port>" or "[::1]:<port>".
    std::string Address() const;
    // "CONNECT host:port" or "GET http://..." per request, in arrival order.
    std::vector<std::string> Targets() const;

private:
    void Serve(int fd);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_targets;
    const zv::testing::LoopbackFamily m_family;
    std::unique_ptr<zv::testing::LoopbackListener> m_listener;  // last: its threads use everything above
};

}  // namespace telemetry::testing
