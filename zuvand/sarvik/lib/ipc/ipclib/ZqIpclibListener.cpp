/*
 * Takes one endpoint's link listeners through a guarded state machine and relays the streams they
 * produce to the user. start, accepting and close each check the state under m_lock and answer
 * InvalidState when called out of order. Link listeners reach onIncomingConnect through a weak
 * reference, and the status it returns is the answer for that stream. The incoming-stream and
 * closed callbacks run with m_lock released.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpclibListener.h"

#include <array>

#include "sarvik/lib/ipc/ipclib/ZqIpcEnumNames.h"

#include "sarvik/lib/ipc/ipclib/ZqIpcAssert.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibFactory.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"

namespace sarvik::ipc {

std::string_view listenerStateName(ZqIpclibListenerState state) {
    static constexpr std::array<std::string_view, 7> names = {
        "Init", "Starting", "Listening", "Accepting", "Closing", "Closed", "Error",
    };
    return enumName(names, state);
}

std::shared_ptr<ZqIpclibListener> ZqIpclibListener::make(const _GUID& endpoint, IncomingStreamCallback onIncomingStream,
                                                         ClosedCallback closed,
                                                         ZqIpclibLinkListener::LinkOpenedCallback linkOpened,
                                                         ZqIpclibLinkListener::LinkClosedCallback linkClosed,
                                                         ZqIpclibEndpointOptions options) {
    // std::make_shared needs a public constructor; the private ConstructorKey keeps outside code
    // from calling it, so an instance starts out owned by a shared_ptr, as weak_from_this in start
    // requires.
    return std::make_shared<ZqIpclibListener>(ConstructorKey(), endpoint, std::move(onIncomingStream),
                                              std::move(closed), std::move(linkOpened), std::move(linkClosed),
                                              std::move(options));
}

ZqIpclibListener::ZqIpclibListener(const ConstructorKey&, const _GUID& endpoint,
                                   IncomingStreamCallback onIncomingStream, ClosedCallback closed,
                                   ZqIpclibLinkListener::LinkOpenedCallback linkOpened,
                                   ZqIpclibLinkListener::LinkClosedCallback linkClosed, ZqIpclibEndpointOptions options)
    : m_endpoint(endpoint),
      m_onIncomingStream(std::move(onIncomingStream)),
      m_closed(std::move(closed)),
      m_linkOpened(std::move(linkOpened)),
      m_linkClosed(std::move(linkClosed)),
      m_options(std::move(options)) {
    ZQIPC_TRACE(Listener, "- state: {}, ep: {}", m_state, m_endpoint);
}

ZqIpclibListener::~ZqIpclibListener() {
    ZQIPC_TRACE(Listener, "- state: {}, ep: {}", m_state, m_endpoint);
    // A listener that was never started is still Init and fails this check, as does one left
    // Listening or Accepting. A failed start ends in Error and needs no close.
    ZQIPC_ASSERT(m_state == ZqIpclibListenerState::ListenerStateClosed ||
                 m_state == ZqIpclibListenerState::ListenerStateError);
}

ZqIpclibListenerState ZqIpclibListener::getState() const {
    std::lock_guard lock(m_lock);
    return m_state;
}

ZqIpcStatusCode ZqIpclibListener::start(sarvik::Flags<ZqIpclibListenerFlag> flags,
                                        std::shared_ptr<sarvik::task::TaskExecutor> executor,
                                        _ZqIpclibListenerEx* extension) {
    {
        std::lock_guard lock(m_lock);
        ZQIPC_TRACE(Listener, "> state: {}, ep: {}", m_state, m_endpoint);
        if (m_state != ZqIpclibListenerState::Init) {
            return ZqIpcStatusCode::InvalidState;
        }
        // Claims the start before the lock is released: until the link listeners are up, a second
        // start, accepting or close from another thread gets InvalidState.
        m_state = ZqIpclibListenerState::Starting;
    }
    // Captured weakly because this object will own the link listeners that receive the function,
    // and a strong capture could keep both alive. A stream arriving after the listener is gone
    // gets NotFound.
    auto streamFunction = [weakListener = weak_from_this()](std::shared_ptr<ZqIpclibStream> stream) {
        auto listener = weakListener.lock();
        return listener ? listener->onIncomingConnect(std::move(stream)) : ZqIpcStatusCode::NotFound;
    };
    auto linkListeners = ZqIpclibFactory::MakeLinkListeners(m_endpoint, flags, executor, std::move(streamFunction),
                                                            m_linkOpened, m_linkClosed, m_options);
    ZqIpcStatusCode status = linkListeners.empty() ? ZqIpcStatusCode::NotFound : ZqIpcStatusCode::Success;
    for (auto& linkListener : linkListeners) {
        unsigned int posixStatus = 0;
        // The first failure ends the loop: if the second of three listeners fails, the third is
        // never started, yet the undo below calls stop on all three.
        status = linkListener->start(posixStatus, extension);
        if (status != ZqIpcStatusCode::Success) {
            break;
        }
    }
    if (status != ZqIpcStatusCode::Success) {
        for (auto& linkListener : linkListeners) {
            unsigned int posixStatus = 0;
            // Undoing a failed start: each listener is stopped whatever the others answer.
            (void)linkListener->stop(posixStatus);
        }
        linkListeners.clear();
    }
    std::lock_guard lock(m_lock);
    if (status == ZqIpcStatusCode::Success) {
        m_linkListeners = std::move(linkListeners);
        m_state = ZqIpclibListenerState::Listening;
    } else {
        m_state = ZqIpclibListenerState::ListenerStateError;
    }
    ZQIPC_TRACE(Listener, "< state: {}, status: {}", m_state, status);
    return status;
}

ZqIpcStatusCode ZqIpclibListener::accepting() {
    std::lock_guard lock(m_lock);
    if (m_state != ZqIpclibListenerState::Listening) {
        return ZqIpcStatusCode::InvalidState;
    }
    // m_lock stays held across these calls, so a stream arriving meanwhile on another thread waits
    // in onIncomingConnect for the outcome. A failure returns with the state still Listening; a
    // later call begins again with the first link listener.
    for (auto& linkListener : m_linkListeners) {
        unsigned int posixStatus = 0;
        const ZqIpcStatusCode status = linkListener->accepting(posixStatus);
        if (status != ZqIpcStatusCode::Success) {
            return status;
        }
    }
    m_state = ZqIpclibListenerState::Accepting;
    ZQIPC_TRACE(Listener, "< state: {}, status: {}", m_state, ZqIpcStatusCode::Success);
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibListener::close() {
    std::vector<std::shared_ptr<ZqIpclibLinkListener>> linkListeners;
    {
        std::lock_guard lock(m_lock);
        ZQIPC_TRACE(Listener, "> state: {}, ep: {}", m_state, m_endpoint);
        if (m_state != ZqIpclibListenerState::Listening && m_state != ZqIpclibListenerState::Accepting) {
            return ZqIpcStatusCode::InvalidState;
        }
        // Swapping under the lock gives the listeners to this call alone. They are then stopped
        // without m_lock, so getState and onIncomingConnect can still take it meanwhile.
        linkListeners.swap(m_linkListeners);
        m_state = ZqIpclibListenerState::Closing;
    }
    ZqIpcStatusCode status = ZqIpcStatusCode::Success;
    for (auto& linkListener : linkListeners) {
        unsigned int posixStatus = 0;
        const ZqIpcStatusCode stopped = linkListener->stop(posixStatus);
        // Keeps the first failure but still stops the rest: results Success, NotFound,
        // InvalidState give NotFound, and the final state is Error.
        if (status == ZqIpcStatusCode::Success) {
            status = stopped;
        }
    }
    ClosedCallback closed;
    {
        std::lock_guard lock(m_lock);
        m_state = status == ZqIpcStatusCode::Success ? ZqIpclibListenerState::ListenerStateClosed
                                                     : ZqIpclibListenerState::ListenerStateError;
        // Moved out so the callback runs without the non-recursive m_lock and can call getState.
        // The nullptr is explicit because a moved-from std::function has an unspecified value.
        closed = std::move(m_closed);
        m_closed = nullptr;
    }
    if (closed) {
        closed(*this);
    }
    ZQIPC_TRACE(Listener, "< status: {}", status);
    return status;
}

ZqIpcStatusCode ZqIpclibListener::onIncomingConnect(std::shared_ptr<ZqIpclibStream> stream) {
    {
        // The check holds only for the moment of entry. The lock is dropped before the user's
        // callback, so a stream that passed here may still reach the user after close has begun.
        std::lock_guard lock(m_lock);
        if (m_state != ZqIpclibListenerState::Accepting) {
            ZQIPC_TRACE(Listener, "< state: {}, status: {}", m_state, ZqIpcStatusCode::InvalidState);
            return ZqIpcStatusCode::InvalidState;
        }
    }
    m_onIncomingStream(stream);
    ZqIpcStatusCode status = ZqIpcStatusCode::Unexpected;
    // The decision is read from the stream as soon as the callback returns, so it has to be made
    // inside the callback; a stream still undecided is answered with Unexpected.
    switch (stream->getState()) {
        case ZqIpclibStreamState::Connected:
            status = ZqIpcStatusCode::Success;
            break;
        case ZqIpclibStreamState::StreamStateClosed:
            // A rejection must never read as acceptance.
            status = stream->getRejectedReason();
            if (status == ZqIpcStatusCode::Success) {
                status = ZqIpcStatusCode::Unexpected;
            }
            break;
        default:
            break;
    }
    ZQIPC_TRACE(Listener, "< status: {}", status);
    return status;
}

}  // namespace sarvik::ipc
