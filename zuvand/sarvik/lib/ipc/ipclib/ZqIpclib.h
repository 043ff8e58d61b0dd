// The entry object of the IPC library.
//
// A process makes one, starts it with init, and then either serves an endpoint with listen or
// opens named streams to another process's endpoint with connect; uninit stops everything it
// started. It keeps three registries (listeners by endpoint, every link by id, the shared link
// of each endpoint), owns the library task (the one concurrent queue of all its asynchronous
// work), and hears from listeners and links when they close.
//
//   auto lib = ZqIpclib::makeZqIpclib();
//   lib->init(sarvik::Flags<ZqIpclibFlag>(2));
//   auto stream = lib->connect(ep, "client", sarvik::Flags<ZqIpclibStreamFlag>(0x21), onRecv, 0, nullptr);
//   if (stream) (*stream)->completeConnect();
//   ...
//   lib->uninit();
//
// Threads: init, listen, connect and uninit run on the caller's thread (connect blocks it while
// a link is set up); the registry callbacks arrive from the library queue. The library lock is
// never held while a listener, link or stream is called. Always owned by a std::shared_ptr.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "sarvik/lib/ipc/ipclib/ZqIpcEnumNames.h"

#include "sarvik/base/Expected.h"
#include "sarvik/base/Flags.h"
#include "sarvik/base/Guid.h"
#include "sarvik/base/PlatformString.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcStatusCode.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibEndpointOptions.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibFlags.h"
#include "sarvik/log/Logger.h"

namespace sarvik::ipc {

class ZqIpclibLink;
class ZqIpclibListener;
class ZqIpclibMsg;
class ZqIpclibStream;
class ZqIpclibTask;
struct _ZqIpclibListenerEx;

enum class ZqIpclibState : uint32_t { Init = 0, Started = 1, Stopping = 2 };

std::string_view libraryStateName(ZqIpclibState state);

// The registries' order: the 16 bytes of the GUID as unsigned bytes in memory order.
struct GuidComparer {
    bool operator()(const _GUID& a, const _GUID& b) const { return std::memcmp(&a, &b, sizeof(_GUID)) < 0; }
};

class ZqIpclib : public std::enable_shared_from_this<ZqIpclib> {
    struct ConstructorKey {
        explicit ConstructorKey() = default;
    };

public:
    using IncomingStreamCallback = std::function<void(std::shared_ptr<ZqIpclibStream>)>;
    using MsgCallback = std::function<void(ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>)>;

    // How long each of the two stages of uninit waits for links to close.
    static constexpr std::chrono::seconds UninitStageTimeout{10};

    static std::shared_ptr<ZqIpclib> makeZqIpclib(ZqIpclibEndpointOptions options = {});
    // These two change the process-wide trace loggers, not only this library's.
    static std::shared_ptr<ZqIpclib> makeZqIpclib(std::shared_ptr<sarvik::log::Sink> sink, sarvik::log::Level level,
                                                  ZqIpclibEndpointOptions options = {});
    static std::shared_ptr<ZqIpclib> makeZqIpclib(std::shared_ptr<sarvik::log::Sink> sink, sarvik::log::Level lib,
                                                  sarvik::log::Level listener, sarvik::log::Level link,
                                                  sarvik::log::Level stream, sarvik::log::Level msg,
                                                  ZqIpclibEndpointOptions options = {});

    ZqIpclib(const ConstructorKey&, ZqIpclibEndpointOptions options);
    virtual ~ZqIpclib();

    ZqIpclib(const ZqIpclib&) = delete;
    ZqIpclib& operator=(const ZqIpclib&) = delete;

    ZqIpcStatusCode init(sarvik::Flags<ZqIpclibFlag> flags);
    // Closes listeners and links, waits for them, shuts down what did not close; Timeout when
    // links were still registered at the end. The object can be initialised again afterwards.
    ZqIpcStatusCode uninit();
    // Serves an endpoint; incoming streams reach `onIncomingStream` once the listener is accepting.
    sarvik::expected<std::shared_ptr<ZqIpclibListener>, ZqIpcStatusCode> listen(
        const _GUID& endpoint, sarvik::Flags<ZqIpclibListenerFlag> flags, IncomingStreamCallback onIncomingStream,
        _ZqIpclibListenerEx* extension);
    // Opens a named stream to an endpoint (flags 0x21 shared link, 0x22 dedicated link); the last
    // two arguments have no meaning.
    sarvik::expected<std::shared_ptr<ZqIpclibStream>, ZqIpcStatusCode> connect(const _GUID& endpoint,
                                                                               const sarvik::PlatformString& name,
                                                                               sarvik::Flags<ZqIpclibStreamFlag> flags,
                                                                               MsgCallback onRecv, unsigned int unused,
                                                                               void* unusedPointer);

    ZqIpclibState getState() const;
    sarvik::Flags<ZqIpclibFlag> getFlags() const;
    std::size_t getListenerCount() const;
    std::size_t getLinkCount() const;
    const ZqIpclibEndpointOptions& getEndpointOptions() const { return m_options; }

    ZqIpcStatusCode addLoggerSink(std::shared_ptr<sarvik::log::Sink> sink);
    ZqIpcStatusCode addLoggerSink(ZqIpcTraceLoggerId id, std::shared_ptr<sarvik::log::Sink> sink);
    ZqIpcStatusCode removeLoggerSink(std::shared_ptr<sarvik::log::Sink> sink);
    ZqIpcStatusCode removeLoggerSink(ZqIpcTraceLoggerId id, std::shared_ptr<sarvik::log::Sink> sink);
    ZqIpcStatusCode setLoggerLevel(sarvik::log::Level level);
    ZqIpcStatusCode setLoggerLevel(ZqIpcTraceLoggerId id, sarvik::log::Level level);

private:
    using Lock = std::unique_lock<std::mutex>;
    using Weak = std::weak_ptr<ZqIpclib>;

    static ZqIpcStatusCode checkConnectFlags(sarvik::Flags<ZqIpclibStreamFlag> flags);
    static void onListenerClosed(const Weak& weakLib, ZqIpclibListener& listener);
    static ZqIpcStatusCode onLinkOpened(const Weak& weakLib, std::shared_ptr<ZqIpclibLink> link);
    static void onLinkStopping(const Weak& weakLib, ZqIpclibLink& link);
    static void onLinkClosed(const Weak& weakLib, ZqIpclibLink& link);
    void removeLink(ZqIpclibLink& link);
    void removeSharedLink(ZqIpclibLink& link);
    // Takes the endpoint's shared entry away only when it names this link.
    void eraseSharedEntryOf(const ZqIpclibLink& link, const Lock& lock);
    // Waits until no link is registered or the deadline passes; false when links remain.
    bool waitForLinks(Lock& lock);

    mutable std::mutex m_lock;
    ZqIpclibState m_state = ZqIpclibState::Init;
    sarvik::Flags<ZqIpclibFlag> m_flags;
    std::map<_GUID, std::shared_ptr<ZqIpclibListener>, GuidComparer> m_listeners;
    std::map<uint64_t, std::shared_ptr<ZqIpclibLink>> m_links;
    std::map<_GUID, std::shared_ptr<ZqIpclibLink>, GuidComparer> m_sharedLinks;
    std::unique_ptr<ZqIpclibTask> m_task;
    std::condition_variable_any m_linksGone;
    const std::shared_ptr<ZqIpcTrace> m_trace;
    const ZqIpclibEndpointOptions m_options;
};

}  // namespace sarvik::ipc

template <>
struct fmt::formatter<sarvik::ipc::ZqIpclibState>
    : sarvik::ipc::NamedEnumFormatter<sarvik::ipc::ZqIpclibState, &sarvik::ipc::libraryStateName> {};
