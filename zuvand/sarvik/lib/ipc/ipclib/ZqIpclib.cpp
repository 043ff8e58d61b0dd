/*
 * Runs the library's life cycle and keeps its registries in step with listeners and links that
 * open and close on other threads. m_lock guards the state, the registries and the task; methods
 * take it to look up or record something, release it for calls that block or call back, then check
 * again what may have changed meanwhile. Listeners and links report back through static callbacks
 * that hold only a weak pointer to the library. Moving the state to Stopping closes the registries
 * to newcomers, and uninit then waits until the link callbacks have emptied m_links.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpclib.h"

#include <array>

#include "sarvik/lib/ipc/ipclib/ZqIpcEnumNames.h"

#include "sarvik/lib/ipc/ipclib/ZqIpclibFactory.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLink.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibListener.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibTask.h"

namespace sarvik::ipc {

namespace {

using StreamFlag = ZqIpclibStreamFlag;

}  // namespace

std::string_view libraryStateName(ZqIpclibState state) {
    static constexpr std::array<std::string_view, 3> names = {"Init", "Started", "Stopping"};
    return enumName(names, state);
}

// The constructor is public so that make_shared can call it, but its key type is private, which
// leaves these factories as the way in. Shared ownership is required because listen and connect
// call weak_from_this.
std::shared_ptr<ZqIpclib> ZqIpclib::makeZqIpclib(ZqIpclibEndpointOptions options) {
    return std::make_shared<ZqIpclib>(ConstructorKey(), std::move(options));
}

std::shared_ptr<ZqIpclib> ZqIpclib::makeZqIpclib(std::shared_ptr<sarvik::log::Sink> sink, sarvik::log::Level level,
                                                 ZqIpclibEndpointOptions options) {
    return makeZqIpclib(std::move(sink), level, level, level, level, level, std::move(options));
}

// Since the loggers belong to the process, a second library made this way overrides the levels set
// for the first and adds its sink beside the first one's.
std::shared_ptr<ZqIpclib> ZqIpclib::makeZqIpclib(std::shared_ptr<sarvik::log::Sink> sink, sarvik::log::Level lib,
                                                 sarvik::log::Level listener, sarvik::log::Level link,
                                                 sarvik::log::Level stream, sarvik::log::Level msg,
                                                 ZqIpclibEndpointOptions options) {
    auto library = makeZqIpclib(std::move(options));
    ZqIpcTrace& trace = *ZqIpcTrace::get();
    // The trace's own ids: neither call can refuse them.
    (void)trace.addSink(std::move(sink));
    (void)trace.setLevel(ZqIpcTraceLoggerId::Lib, lib);
    (void)trace.setLevel(ZqIpcTraceLoggerId::Listener, listener);
    (void)trace.setLevel(ZqIpcTraceLoggerId::Link, link);
    (void)trace.setLevel(ZqIpcTraceLoggerId::Stream, stream);
    (void)trace.setLevel(ZqIpcTraceLoggerId::Msg, msg);
    return library;
}

ZqIpclib::ZqIpclib(const ConstructorKey&, ZqIpclibEndpointOptions options)
    : m_trace(ZqIpcTrace::getRef()), m_options(std::move(options)) {}

// Defined here because the header only forward-declares ZqIpclibTask, and destroying the
// unique_ptr to it needs the complete type.
ZqIpclib::~ZqIpclib() = default;

// Takes m_lock, which is not recursive: code that already holds the lock must read m_state
// directly.
ZqIpclibState ZqIpclib::getState() const {
    Lock lock(m_lock);
    return m_state;
}

sarvik::Flags<ZqIpclibFlag> ZqIpclib::getFlags() const {
    Lock lock(m_lock);
    return m_flags;
}

std::size_t ZqIpclib::getListenerCount() const {
    Lock lock(m_lock);
    return m_listeners.size();
}

std::size_t ZqIpclib::getLinkCount() const {
    Lock lock(m_lock);
    return m_links.size();
}

// Works only from Init, so a second call while started answers InvalidState. If the task fails to
// start, the state stays Init and a later call tries again with a fresh task.
ZqIpcStatusCode ZqIpclib::init(sarvik::Flags<ZqIpclibFlag> flags) {
    Lock lock(m_lock);
    ZQIPC_TRACE(Lib, "> state: {}", m_state);
    ZqIpcStatusCode status = ZqIpcStatusCode::InvalidState;
    if (m_state == ZqIpclibState::Init) {
        m_task = ZqIpclibFactory::MakeTask();
        status = m_task->init();
        if (status == ZqIpcStatusCode::Success) {
            m_state = ZqIpclibState::Started;
            m_flags = flags;
        }
    }
    ZQIPC_TRACE(Lib, "< state: {}, status: {}", m_state, status);
    return status;
}

sarvik::expected<std::shared_ptr<ZqIpclibListener>, ZqIpcStatusCode> ZqIpclib::listen(
    const _GUID& endpoint, sarvik::Flags<ZqIpclibListenerFlag> flags, IncomingStreamCallback onIncomingStream,
    _ZqIpclibListenerEx* extension) {
    // getState takes m_lock, so this record must come before the lock is taken below.
    ZQIPC_TRACE(Lib, "> state: {}, ep: {}", getState(), endpoint);
    if (!flags.Test(ZqIpclibListenerFlag::UnixDomainSocket)) {
        return sarvik::unexpected(ZqIpcStatusCode::InvalidParam);
    }
    if (flags.Test(ZqIpclibListenerFlag::Unsupported08) || flags.Test(ZqIpclibListenerFlag::Unsupported10)) {
        return sarvik::unexpected(ZqIpcStatusCode::NotImplemented);
    }
    Lock lock(m_lock);
    if (m_state != ZqIpclibState::Started) {
        return sarvik::unexpected(ZqIpcStatusCode::InvalidState);
    }
    if (m_listeners.count(endpoint) != 0) {
        return sarvik::unexpected(ZqIpcStatusCode::AlreadyExists);
    }
    auto executor = m_task ? m_task->getExecutor() : nullptr;
    if (!executor) {
        return sarvik::unexpected(ZqIpcStatusCode::InvalidState);
    }
    // The library owns the listener and the listener owns these callbacks; a shared pointer in
    // them would make a cycle that keeps the library alive.
    const Weak weakLib = weak_from_this();
    auto listener = ZqIpclibListener::make(
        endpoint, std::move(onIncomingStream),
        [weakLib](ZqIpclibListener& closed) { onListenerClosed(weakLib, closed); },
        [weakLib](std::shared_ptr<ZqIpclibLink> link) { return onLinkOpened(weakLib, std::move(link)); },
        [weakLib](ZqIpclibLink& link) { onLinkClosed(weakLib, link); }, m_options);
    // Registered before it starts, so a second listen on the same endpoint gets AlreadyExists even
    // while this one is still starting. The lock is released for start because the callbacks take
    // it.
    m_listeners.emplace(endpoint, listener);
    lock.unlock();

    const ZqIpcStatusCode status = listener->start(flags, executor, extension);
    ZQIPC_TRACE(Lib, "< status: {}", status);
    if (status != ZqIpcStatusCode::Success) {
        lock.lock();
        // While the lock was free the listener may have reported itself closed and another listen
        // may have taken the endpoint, so the entry is erased only if it is still this listener.
        if (auto it = m_listeners.find(endpoint); it != m_listeners.end() && it->second == listener) {
            m_listeners.erase(it);
        }
        return sarvik::unexpected(status);
    }
    return listener;
}

// Demands the socket flag and exactly one kind of link. 0x21 passes through the shared branch and
// 0x22 through the dedicated one; 0x23 asks for both and 0x20 for neither, so each is
// InvalidParam. With the shared flag set, Unsupported04 is tested before the conflict with
// DedicatedLink, so NotImplemented wins when all three are present.
ZqIpcStatusCode ZqIpclib::checkConnectFlags(sarvik::Flags<ZqIpclibStreamFlag> flags) {
    if (!flags.Test(StreamFlag::UnixDomainSocket)) {
        return ZqIpcStatusCode::InvalidParam;
    }
    if (flags.Test(StreamFlag::Unsupported08) || flags.Test(StreamFlag::Unsupported10)) {
        return ZqIpcStatusCode::NotImplemented;
    }
    if (flags.Test(StreamFlag::SharedLink)) {
        if (flags.Test(StreamFlag::Unsupported04)) {
            return ZqIpcStatusCode::NotImplemented;
        }
        if (flags.Test(StreamFlag::DedicatedLink)) {
            return ZqIpcStatusCode::InvalidParam;
        }
        return ZqIpcStatusCode::Success;
    }
    if (!flags.Test(StreamFlag::DedicatedLink) && !flags.Test(StreamFlag::Unsupported04)) {
        return ZqIpcStatusCode::InvalidParam;
    }
    if (flags.Test(StreamFlag::Unsupported04)) {
        return ZqIpcStatusCode::NotImplemented;
    }
    return ZqIpcStatusCode::Success;
}

// Each round of the loop either joins the endpoint's shared link or makes a new one, then opens
// the stream over it. A round starts over when the joined link proves unusable or when another
// thread registered a shared link first.
sarvik::expected<std::shared_ptr<ZqIpclibStream>, ZqIpcStatusCode> ZqIpclib::connect(
    const _GUID& endpoint, const sarvik::PlatformString& name, sarvik::Flags<ZqIpclibStreamFlag> flags,
    MsgCallback onRecv, unsigned int, void*) {
    if (const ZqIpcStatusCode refused = checkConnectFlags(flags); refused != ZqIpcStatusCode::Success) {
        return sarvik::unexpected(refused);
    }
    ZQIPC_TRACE(Lib, "> state: {}, ep: {}, streamName: {}", getState(), endpoint, name);
    std::shared_ptr<sarvik::task::TaskExecutor> executor;
    {
        Lock lock(m_lock);
        executor = m_task ? m_task->getExecutor() : nullptr;
    }
    if (!executor) {
        ZQIPC_TRACE(Lib, "< status: {}", ZqIpcStatusCode::InvalidState);
        return sarvik::unexpected(ZqIpcStatusCode::InvalidState);
    }
    const bool shared = flags.Test(StreamFlag::SharedLink);
    const Weak weakLib = weak_from_this();
    for (;;) {
        // Scoped to one round: continue destroys it and so frees the mutex, which the next round
        // can then lock again.
        Lock lock(m_lock);
        if (m_state != ZqIpclibState::Started) {
            return sarvik::unexpected(ZqIpcStatusCode::InvalidState);
        }
        std::shared_ptr<ZqIpclibLink> existingLink;
        std::shared_ptr<ZqIpclibLink> newLink;
        // A dedicated connect skips the lookup by starting from end(), so it always makes its own
        // link.
        if (auto found = shared ? m_sharedLinks.find(endpoint) : m_sharedLinks.end(); found != m_sharedLinks.end()) {
            auto candidate = found->second;
            // connectWait can block until another thread's connect has finished setting the link
            // up, so the lock is released; candidate keeps the link alive meanwhile.
            lock.unlock();
            if (candidate->connectWait() != ZqIpcStatusCode::Success) {
                // A link that never became usable must not be found again.
                lock.lock();
                eraseSharedEntryOf(*candidate, lock);
                continue;
            }
            existingLink = std::move(candidate);
        } else {
            // The new link is made and marked connecting without the library lock: its stopping
            // callback takes that lock under the link's own lock.
            lock.unlock();
            // The link takes over only those stream flags that the mask lets through, and is
            // marked as the side that connects.
            const auto linkFlags = sarvik::Flags<ZqIpclibLinkFlag>(
                static_cast<uint32_t>(ZqIpclibLinkFlag::ConnectingSide) | (flags.Value() & kLinkStreamFlagsMask));
            newLink = ZqIpclibFactory::MakeLink(
                endpoint, linkFlags, [weakLib](ZqIpclibLink& link) { onLinkStopping(weakLib, link); },
                [weakLib](ZqIpclibLink& link) { onLinkClosed(weakLib, link); }, m_options);
            if (!newLink) {
                ZQIPC_TRACE(Lib, "< status: {}", ZqIpcStatusCode::NotImplemented);
                return sarvik::unexpected(ZqIpcStatusCode::NotImplemented);
            }
            // A link just made is in its first state, from which connecting is always allowed.
            (void)newLink->connecting();
            lock.lock();
            // The lock was free while the link was made, so both the state and the shared entry
            // have to be checked again before anything is registered.
            if (m_state != ZqIpclibState::Started) {
                return sarvik::unexpected(ZqIpcStatusCode::InvalidState);
            }
            if (shared && m_sharedLinks.count(endpoint) != 0) {
                continue;  // another connect made the endpoint's link meanwhile: join it
            }
            // Registered before the stream connects, so that uninit can close the link during its
            // set-up and other shared connects find it and wait on it. A dedicated link enters
            // m_links only, where no other connect looks for it.
            m_links.emplace(newLink->getId(), newLink);
            if (shared) {
                m_sharedLinks.emplace(endpoint, newLink);
            }
            lock.unlock();
        }

        // onRecv is copied, not moved, because a later round may have to build another stream with
        // it.
        auto stream = ZqIpclibStream::makeConnecting(endpoint, name, flags, executor, onRecv, m_options.openAckTimeout);
        // Exactly one of the two links is set here.
        const ZqIpcStatusCode status = stream->connect(flags, existingLink, newLink);
        if (status == ZqIpcStatusCode::Success) {
            ZQIPC_TRACE(Lib, "< status: {}", status);
            return stream;
        }
        // Only a joined link earns another round. A failure on a new link, a Timeout, or an answer
        // from the peer goes back to the caller; a joined link that ends with, say, StreamClosed
        // before the answer is replaced.
        const bool cutShort = existingLink &&
                              stream->getConnectExistingLinkCompleteState() !=
                                  ConnectExistingLinkState::ConnectExistingLinkStateCompleteByAck &&
                              status != ZqIpcStatusCode::Timeout;
        if (cutShort) {
            // The link went away before the peer answered: try the next link of the endpoint.
            lock.lock();
            // Without this the next round could find the same dead link again.
            eraseSharedEntryOf(*existingLink, lock);
            continue;
        }
        ZQIPC_TRACE(Lib, "< status: {}", status);
        return sarvik::unexpected(status);
    }
}

// Goes from Started through Stopping back to Init. Links get two chances, close and then shutdown,
// each followed by a wait of up to 10 seconds, so the waits alone can take 20.
ZqIpcStatusCode ZqIpclib::uninit() {
    Lock lock(m_lock);
    ZQIPC_TRACE(Lib, "> state: {}", m_state);
    if (m_state != ZqIpclibState::Started) {
        return ZqIpcStatusCode::InvalidState;
    }
    // From here on listen, connect and onLinkOpened refuse to register anything, so the copies
    // below miss no listener or link. Copies are needed because closing erases entries from the
    // registries while the loops run.
    m_state = ZqIpclibState::Stopping;
    auto listeners = m_listeners;
    auto links = m_links;
    lock.unlock();

    ZQIPC_TRACE(Lib, "- Closing listeners");
    for (auto& [endpoint, listener] : listeners) {
        // Stopping goes on whatever one listener or link answers.
        (void)listener->close();
    }
    ZQIPC_TRACE(Lib, "- Closing links");
    for (auto& [id, link] : links) {
        link->close();
    }
    // Dropped before the wait so that these copies do not keep closed links alive through it.
    listeners.clear();
    links.clear();

    lock.lock();
    if (!waitForLinks(lock)) {
        // Copied afresh: only the links that have not reported themselves closed are shut down.
        links = m_links;
        lock.unlock();
        ZQIPC_TRACE(Lib, "- Shutting down links");
        for (auto& [id, link] : links) {
            link->shutdown();
        }
        links.clear();
        lock.lock();
        waitForLinks(lock);
    }

    // Comes after the waits because the callbacks that empty m_links arrive from this task's
    // queue.
    m_task->uninit(lock);
    m_task.reset();
    m_state = ZqIpclibState::Init;
    // Has to be worked out before the registries are emptied below.
    const ZqIpcStatusCode status = m_links.empty() ? ZqIpcStatusCode::Success : ZqIpcStatusCode::Timeout;
    // Moved into locals so that whatever is left is released when the function returns, after the
    // lock has been given up, and not under it.
    auto leftListeners = std::move(m_listeners);
    auto leftLinks = std::move(m_links);
    auto leftShared = std::move(m_sharedLinks);
    m_listeners.clear();
    m_links.clear();
    m_sharedLinks.clear();
    ZQIPC_TRACE(Lib, "< state: {}, status: {}", m_state, status);
    // Follows the last record so that the sinks still receive it. The trace is shared, so sinks
    // added through other library objects are removed as well.
    m_trace->clearSinks();
    lock.unlock();
    return status;
}

// Waiting releases the lock, which lets removeLink in. The result is that of the predicate, so an
// empty registry returns true at once and a link that goes just at the deadline still counts as
// gone. Each call sets its own deadline.
bool ZqIpclib::waitForLinks(Lock& lock) {
    ZQIPC_TRACE(Lib, "- Waiting for deferred stops");
    const auto deadline = std::chrono::steady_clock::now() + UninitStageTimeout;
    return m_linksGone.wait_until(lock, deadline, [this] { return m_links.empty(); });
}

// The unnamed Lock parameter is there to show that the caller holds m_lock. Links are compared by
// address because a newer link may already stand under the same endpoint.
void ZqIpclib::eraseSharedEntryOf(const ZqIpclibLink& link, const Lock&) {
    if (auto it = m_sharedLinks.find(link.getEp()); it != m_sharedLinks.end() && it->second.get() == &link) {
        m_sharedLinks.erase(it);
    }
}

void ZqIpclib::removeSharedLink(ZqIpclibLink& link) {
    Lock lock(m_lock);
    eraseSharedEntryOf(link, lock);
}

void ZqIpclib::removeLink(ZqIpclibLink& link) {
    Lock lock(m_lock);
    m_links.erase(link.getId());
    eraseSharedEntryOf(link, lock);
    // Only uninit waits on this condition, and its state check lets a single caller through, so
    // notify_one is enough.
    if (m_state == ZqIpclibState::Stopping) {
        m_linksGone.notify_one();
    }
}

// Does nothing once the library is gone. A listener that has been replaced under its endpoint must
// not erase its successor, hence the comparison by address.
void ZqIpclib::onListenerClosed(const Weak& weakLib, ZqIpclibListener& listener) {
    if (auto lib = weakLib.lock()) {
        Lock lock(lib->m_lock);
        if (auto it = lib->m_listeners.find(listener.getEp());
            it != lib->m_listeners.end() && it->second.get() == &listener) {
            lib->m_listeners.erase(it);
        }
    }
}

// Registers a link accepted by a listener. The refusal outside Started keeps a late link from
// slipping in after uninit has copied the registry. Accepted links do not enter m_sharedLinks, so
// connect never reuses them.
ZqIpcStatusCode ZqIpclib::onLinkOpened(const Weak& weakLib, std::shared_ptr<ZqIpclibLink> link) {
    auto lib = weakLib.lock();
    if (!lib) {
        return ZqIpcStatusCode::InvalidState;
    }
    Lock lock(lib->m_lock);
    if (lib->m_state != ZqIpclibState::Started) {
        return ZqIpcStatusCode::InvalidState;
    }
    const uint64_t id = link->getId();
    lib->m_links.emplace(id, std::move(link));
    return ZqIpcStatusCode::Success;
}

// Takes away only the shared entry, so new connects stop joining the link. It stays in m_links
// until onLinkClosed, and uninit goes on waiting for it.
void ZqIpclib::onLinkStopping(const Weak& weakLib, ZqIpclibLink& link) {
    if (auto lib = weakLib.lock()) {
        lib->removeSharedLink(link);
    }
}

void ZqIpclib::onLinkClosed(const Weak& weakLib, ZqIpclibLink& link) {
    if (auto lib = weakLib.lock()) {
        lib->removeLink(link);
    }
}

// This and the logger methods below act on the process-wide trace, so they need no m_lock and work
// in any library state.
ZqIpcStatusCode ZqIpclib::addLoggerSink(std::shared_ptr<sarvik::log::Sink> sink) {
    return m_trace->addSink(std::move(sink));
}
ZqIpcStatusCode ZqIpclib::addLoggerSink(ZqIpcTraceLoggerId id, std::shared_ptr<sarvik::log::Sink> sink) {
    return m_trace->addSink(id, std::move(sink));
}
ZqIpcStatusCode ZqIpclib::removeLoggerSink(std::shared_ptr<sarvik::log::Sink> sink) {
    return m_trace->removeSink(std::move(sink));
}
ZqIpcStatusCode ZqIpclib::removeLoggerSink(ZqIpcTraceLoggerId id, std::shared_ptr<sarvik::log::Sink> sink) {
    return m_trace->removeSink(id, std::move(sink));
}
ZqIpcStatusCode ZqIpclib::setLoggerLevel(sarvik::log::Level level) {
    return m_trace->setLevel(level);
}
ZqIpcStatusCode ZqIpclib::setLoggerLevel(ZqIpcTraceLoggerId id, sarvik::log::Level level) {
    return m_trace->setLevel(id, level);
}

}  // namespace sarvik::ipc
