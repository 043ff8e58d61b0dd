// The serving side of one endpoint: what ZqIpclib::listen returns to its user.
//
// Owns the transport's socket listeners, moves through its states as the user starts accepting
// and closes it, and hands every incoming stream to the user's incoming-stream callback, whose
// decision (accept or reject) goes back to the connecting side.
//
//   auto listener = lib->listen(ep, ZqIpclibListenerFlag::UnixDomainSocket, onIncoming, nullptr).value();
//   listener->accepting();     // incoming streams now reach onIncoming
//   ...
//   listener->close();
//
// Threads: start, accepting and close run on the caller's thread; the incoming-stream callback
// runs on the library's queue, possibly for several streams at once. Destroyed only in Closed or
// Error. Always owned by a std::shared_ptr.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "sarvik/lib/ipc/ipclib/ZqIpcEnumNames.h"

#include "sarvik/base/Flags.h"
#include "sarvik/base/Guid.h"
#include "sarvik/base/PlatformString.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcStatusCode.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibEndpointOptions.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibFlags.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkListener.h"
#include "sarvik/task/TaskExecutor.h"

namespace sarvik::ipc {

enum class ZqIpclibListenerState : uint32_t {
    Init = 0,
    Starting = 1,
    Listening = 2,
    Accepting = 3,
    Closing = 4,
    ListenerStateClosed = 5,
    ListenerStateError = 6,
};

std::string_view listenerStateName(ZqIpclibListenerState state);

class ZqIpclibListener : public std::enable_shared_from_this<ZqIpclibListener> {
    struct ConstructorKey {
        explicit ConstructorKey() = default;
    };

public:
    using IncomingStreamCallback = std::function<void(std::shared_ptr<ZqIpclibStream>)>;
    using ClosedCallback = std::function<void(ZqIpclibListener&)>;

    static std::shared_ptr<ZqIpclibListener> make(const _GUID& endpoint, IncomingStreamCallback onIncomingStream,
                                                  ClosedCallback closed,
                                                  ZqIpclibLinkListener::LinkOpenedCallback linkOpened,
                                                  ZqIpclibLinkListener::LinkClosedCallback linkClosed,
                                                  ZqIpclibEndpointOptions options);

    ZqIpclibListener(const ConstructorKey&, const _GUID& endpoint, IncomingStreamCallback onIncomingStream,
                     ClosedCallback closed, ZqIpclibLinkListener::LinkOpenedCallback linkOpened,
                     ZqIpclibLinkListener::LinkClosedCallback linkClosed, ZqIpclibEndpointOptions options);
    ~ZqIpclibListener();

    ZqIpclibListener(const ZqIpclibListener&) = delete;
    ZqIpclibListener& operator=(const ZqIpclibListener&) = delete;

    // Called by the library's listen only.
    ZqIpcStatusCode start(sarvik::Flags<ZqIpclibListenerFlag> flags,
                          std::shared_ptr<sarvik::task::TaskExecutor> executor, _ZqIpclibListenerEx* extension);
    // Listening -> Accepting: incoming streams now reach the user.
    ZqIpcStatusCode accepting();
    ZqIpcStatusCode close();

    ZqIpclibListenerState getState() const;
    const _GUID& getEp() const { return m_endpoint; }

    // Offers a stream to the user; Success when accepted, the reject reason when rejected.
    ZqIpcStatusCode onIncomingConnect(std::shared_ptr<ZqIpclibStream> stream);

private:
    mutable std::mutex m_lock;
    ZqIpclibListenerState m_state = ZqIpclibListenerState::Init;
    const _GUID m_endpoint;
    const IncomingStreamCallback m_onIncomingStream;
    ClosedCallback m_closed;
    const ZqIpclibLinkListener::LinkOpenedCallback m_linkOpened;
    const ZqIpclibLinkListener::LinkClosedCallback m_linkClosed;
    std::vector<std::shared_ptr<ZqIpclibLinkListener>> m_linkListeners;
    const ZqIpclibEndpointOptions m_options;
};

}  // namespace sarvik::ipc

template <>
struct fmt::formatter<sarvik::ipc::ZqIpclibListenerState>
    : sarvik::ipc::NamedEnumFormatter<sarvik::ipc::ZqIpclibListenerState, &sarvik::ipc::listenerStateName> {};
