// The socket listener of an endpoint: binds and listens on the endpoint's Unix-domain socket,
// accepts connections, runs the accepting side of the handshake for each, and turns each
// successful handshake into an accepted link with its first stream, handed to the library.
//
// The socket is created safely: the folder above the endpoint folder must be sticky and owned
// by root; the endpoint folder must be a real directory (not a link) owned by this user with
// mode 0755. A listener running as root binds in a folder of its own made under a name nobody
// can guess and swaps it into the endpoint folder's place in one step, so no user's loop of
// making the name keeps it off; another user's entry that comes out is renamed aside (with a
// warning). A socket left behind is removed only when nobody answers
// on it. Unfinished handshakes are bounded in number, in all and per peer user with places kept
// for root's peers, and in time: a connection whose block has not arrived in time is dropped,
// one whose owner is still deciding is answered when the owner has decided. When accept fails for
// lack of descriptors, the listener stops accepting for a moment, with one warning per spell.
// stop closes the listening socket before it returns, so the endpoint is free for a new listener
// at once, and waits for the owner's decisions in progress on other threads, so no callback runs
// after it.
//
//   auto listener = std::make_shared<ZqIpclibLinkListenerUdsPosix>(ep, flags, executor, onStream,
//                                                                  onLinkOpened, onLinkClosed, options);
//   listener->start(posixStatus, nullptr);   // accepting from here on
//   listener->stop(posixStatus);
//
// Threads: start and stop on the caller's thread; accepting and the handshake callbacks on the
// executor. The mutex is never held while a library callback or a handshake operation runs.
//
// Files, one job each: ZqIpclibLinkListenerUdsPosix.cpp starts and stops the listener;
// ZqIpclibLinkListenerUdsPosixBinding.cpp makes the endpoint's socket (path, safe bind, listen);
// ZqIpclibLinkListenerUdsPosixAdmission.cpp admits connections (accept, the pending handshakes
// and their deadlines, the owner's decision on the peer, the hand-over of the link).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/peers/DescriptorLimitPause.h"
#include "platform/peers/PeerBudget.h"
#include "platform/process/ProcessHandle.h"
#include "platform/thread/Mutex.h"
#include "sarvik/base/Handles.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibEndpointOptions.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkListener.h"
#include "sarvik/task/TimerTask.h"
#include "sarvik/task/WaitTask.h"

namespace platform::userfiles {
class Folder;
}

namespace sarvik::ipc {

class ZqIpclibLinkHandshakeUdsPosix;

class ZqIpclibLinkListenerUdsPosix : public ZqIpclibLinkListener,
                                     public std::enable_shared_from_this<ZqIpclibLinkListenerUdsPosix> {
public:
    static constexpr int ListenBacklog = 2048;
    // sun_path holds 104 bytes on the platform the endpoint paths were laid out for.
    static constexpr std::size_t MaxSocketPathLength = 104;

    ZqIpclibLinkListenerUdsPosix(const _GUID& endpoint, sarvik::Flags<ZqIpclibListenerFlag> flags,
                                 const std::shared_ptr<sarvik::task::TaskExecutor>& executor,
                                 StreamFunction streamFunction, LinkOpenedCallback linkOpened,
                                 LinkClosedCallback linkClosed, ZqIpclibEndpointOptions options);
    ~ZqIpclibLinkListenerUdsPosix() override;

    ZqIpcStatusCode start(unsigned int& posixStatus, _ZqIpclibListenerEx* extension) override;
    ZqIpcStatusCode stop(unsigned int& posixStatus) override;
    ZqIpcStatusCode accepting(unsigned int& posixStatus) override;

    static std::string guidToString(const _GUID& guid);
    static ZqIpcStatusCode posixStatusToIpcStatus(unsigned int posixStatus);
    // Non-blocking, no SIGPIPE, linger 2 s: every connected socket, on both sides.
    static void configureUnixSocket(const sarvik::shared_fd& socket);

    std::size_t getPendingHandshakeCount() const;

private:
    // A handshake in progress, owned by this entry until its reply is sent, it fails, or stop.
    struct PendingHandshake {
        std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix> handshake;
        sarvik::task::TimerTask deadline;
        std::shared_ptr<const platform::process::ProcessHandle> peerProcess;
        uint32_t peerUid = 0;     // the kernel's, which holds the entry's place
        bool deciding = false;    // the peer's block arrived: the deadline no longer applies
        bool handedOver = false;  // its link and stream were given to the library and the owner
    };
    using Mutex = platform::thread::Mutex;
    using MutexLock = platform::thread::MutexLock;

    // Binding.
    // Opens the listening socket, binds it at the endpoint's path and listens on it.
    ZqIpcStatusCode openListeningSocket(unsigned int& posixStatus) REQUIRES(m_mutex);
    ZqIpcStatusCode safeBindUnixDomainSocket(const sarvik::PlatformString& path, unsigned int& posixStatus)
        REQUIRES(m_mutex);
    // Binds the listening socket at `path` (in an endpoint folder of ours) with all permission bits.
    ZqIpcStatusCode bindEndpointSocket(const std::string& path, unsigned int& posixStatus) REQUIRES(m_mutex);
    // The folder in `above` to bind in: `name` when it is ours already or, not as root, newly
    // made; as root, when another user's entry or nothing is there, a new folder under an
    // unguessable name, put in place after the bind. Root's own unusable entry is refused.
    ZqIpcStatusCode makeEndpointFolder(const platform::userfiles::Folder& above, const std::string& name,
                                       std::string& boundIn, unsigned int& posixStatus);
    // Success when `name` is a real 0755 folder of ours, NotFound when nothing is there; `owner`
    // is the owner of what is there otherwise (-1 when it cannot be told).
    ZqIpcStatusCode checkEndpointFolder(const platform::userfiles::Folder& above, const std::string& name, uid_t& owner,
                                        unsigned int& posixStatus);
    // Swaps the folder `made` into the place `name` in one step, and moves aside what came out.
    ZqIpcStatusCode placeEndpointFolder(const platform::userfiles::Folder& above, const std::string& made,
                                        const std::string& name, unsigned int& posixStatus);
    void moveForeignFolderAside(const platform::userfiles::Folder& above, const std::string& displaced,
                                const std::string& name);
    ZqIpcStatusCode removeStaleSocket(const sarvik::PlatformString& path, unsigned int& posixStatus);

    // Admission.
    // Arms the wait for connections on the listening socket.
    void startAccepting(const std::shared_ptr<sarvik::task::TaskExecutor>& executor) REQUIRES(m_mutex);
    // One readable event of the listening socket: one accept, then the wait for the next event,
    // at once or after a pause.
    void onAcceptable() EXCLUDES(m_mutex);
    // InvalidState once stopped, Abort when accepting is to pause.
    ZqIpcStatusCode acceptRemoteConnection() EXCLUDES(m_mutex);
    ZqIpcStatusCode onAcceptFailed(int error) EXCLUDES(m_mutex);
    void onRemoteInfoRecv(const std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix>& handshake) EXCLUDES(m_mutex);
    void onRemoteConnectionAbort(const std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix>& handshake) EXCLUDES(m_mutex);
    void onRemoteConnectionComplete(const std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix>& handshake) EXCLUDES(m_mutex);
    void onHandshakeExpired(const ZqIpclibLinkHandshakeUdsPosix* handshake) EXCLUDES(m_mutex);
    // The owner's decision on the connection's first stream; Success when it accepted it.
    ZqIpcStatusCode decide(const std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix>& handshake,
                           const std::shared_ptr<const platform::process::ProcessHandle>& peerProcess)
        EXCLUDES(m_mutex);
    // Undoes the hand-over of a link whose handshake did not finish.
    void forgetHandedOverLink(const std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix>& handshake) EXCLUDES(m_mutex);
    // Takes the handshake out of the list; the entry is destroyed by the caller without the mutex.
    std::list<PendingHandshake> takePending(const ZqIpclibLinkHandshakeUdsPosix* handshake) EXCLUDES(m_mutex);
    std::list<PendingHandshake> takePendingLocked(const ZqIpclibLinkHandshakeUdsPosix* handshake) REQUIRES(m_mutex);
    // Gives back the place the entries held.
    void releasePlaces(const std::list<PendingHandshake>& entries) REQUIRES(m_mutex);
    PendingHandshake* findPending(const ZqIpclibLinkHandshakeUdsPosix* handshake) REQUIRES(m_mutex);
    // Until every decision running on a thread other than the caller's has finished.
    void waitForOtherDeciders(MutexLock& lock) REQUIRES(m_mutex);
    // Ends the calling thread's decision and wakes stop.
    void endDecision() EXCLUDES(m_mutex);

    const ZqIpclibEndpointOptions m_options;
    mutable Mutex m_mutex;
    sarvik::task::WaitTask m_acceptTask GUARDED_BY(m_mutex);
    // Arms the accept task again once a pause is over.
    sarvik::task::TimerTask m_acceptResume GUARDED_BY(m_mutex);
    platform::peers::DescriptorLimitPause m_acceptPause GUARDED_BY(m_mutex);
    sarvik::shared_fd m_listeningSocket GUARDED_BY(m_mutex);
    std::list<PendingHandshake> m_handshakes GUARDED_BY(m_mutex);
    // The places of m_handshakes, by the peers' users.
    platform::peers::PeerBudget m_pendingPlaces GUARDED_BY(m_mutex);
    bool m_accepting GUARDED_BY(m_mutex) = false;
    // The threads in onRemoteInfoRecv between the peer's block and the end of its answer.
    std::vector<std::thread::id> m_deciders GUARDED_BY(m_mutex);
    std::condition_variable m_decidersDone;
};

}  // namespace sarvik::ipc
