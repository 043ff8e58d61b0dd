#pragma once
// Decides whether the process at the other end of a TLM connection may talk to us: the client
// accepts a server only when it runs as root and is the signed telemetry service program at its
// installed path; the server accepts a client only when it is one of the signed client programs
// at their installed paths, from root when the system runs that program as root, and only
// zuvand where the endpoint is the compatibility helper's (AcceptedTlmClients). Each check is a
// yes or no about a process id; every failure answers no (logged at debug; the caller logs the
// refusal).
//
//   auto acl = std::make_shared<AclMgr>(loggerGroup, /*testMode=*/false);
//   const bool ok = acl->CheckSameProcess(pid, [&] {
//       return kernelUid == 0u && acl->IsRunningAsAdmin(pid) && acl->IsSignedTlmServer(pid);
//   });
//
// What a check by process id cannot prove on Linux: the id the kernel records at connect
// (SO_PEERCRED) is that of the process that called connect, and that process may have forked
// since and then exec'd another program. Its child keeps the socket and speaks on it, while the
// id, its image path, its start time and the image's signature all describe the program the
// parent now runs, which may be any signed client program. CheckSameProcess sees an id taken
// over by another process, never an exec, nor which of the processes sharing the socket writes
// to it. So the image tells which program a root peer is, and nothing about who speaks for a
// peer of any other user. The one fact about the speaker that no process can forge is the
// socket's kernel uid, recorded at connect: wherever the peer must be root that uid decides, and
// it is checked first, before the image is looked up and hashed; a peer
// of a per-user client program is that user, whatever it runs.
//
// The test-mode flag is kept and reported, and no check reads it. Not copyable; owned by its
// connection object. The checks touch no shared state and may run on any thread; only the
// signer-name set is guarded, by the object's mutex. Signature verdicts are kept by the files'
// identity (CertUtils), so an unchanged image is hashed once.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "sarvik/base/PlatformString.h"
#include "sarvik/base/SignalConnection.h"
#include "src/lib/aclMgr/AcceptedTlmClients.h"

namespace sarvik::config {
class Storage;
}
namespace sarvik::log {
class LoggerGroup;
}

namespace telemetry {

// The image path the server of a TLM connection must have.
extern const char* const g_tlmPath;
// The image paths a client may have, in the order tried.
extern const char* const g_tlmClientPaths[3];
// Whether the system runs the client of the same index as root (zuvand) or as a user.
extern const bool g_tlmClientRunsAsRoot[3];

// True when the process runs the program at expectedPath (byte for byte, letter case included)
// and that program's signature meets the build's code requirement.
bool IsSignedExecutable(uint32_t pid, const sarvik::PlatformString& expectedPath);

class AclMgr {
public:
    AclMgr(std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup, bool testMode);
    virtual ~AclMgr();
    AclMgr(const AclMgr&) = delete;
    AclMgr& operator=(const AclMgr&) = delete;

    // The process's effective user id is 0.
    virtual bool IsRunningAsAdmin(uint32_t pid) const;
    // The process's image passes the signature check, wherever it lies.
    virtual bool IsSignedZqClient(uint32_t pid) const;
    // IsSignedExecutable with the service's installed path.
    virtual bool IsSignedTlmServer(uint32_t pid) const;
    // IsSignedExecutable with the first client path, else the second, else the third.
    virtual bool IsSignedTlmClient(uint32_t pid) const;
    // IsSignedTlmClient over the programs `accepted` names, and for a client the system runs as
    // root, root both by the kernel's record of the peer (kernelUid, taken from the socket) and
    // by the process itself: any user can run a signed file with code of their own injected, or
    // exec one after handing the socket to a child, so path and signature cannot stand for a
    // root-run program. With HelperHostOnly a kernelUid other than 0 is refused before anything
    // else; otherwise the image path is compared first and the uids before the signature.
    bool IsAcceptedTlmClient(uint32_t pid, std::optional<uint32_t> kernelUid,
                             AcceptedTlmClients accepted = AcceptedTlmClients::AnyClientProgram) const;

    // True only when `checks` passes and the process at pid is the same one throughout: the
    // process held before the checks still runs after them, and its start time, read before
    // and after, did not change (a process id can be reused). An exec keeps the process and its
    // id: what it proves is above.
    bool CheckSameProcess(uint32_t pid, const std::function<bool()>& checks) const;

    bool IsTestMode() const { return m_testMode; }

    // Rebuilds the signer-name set: the built-in name, then those of the two storages.
    void UpdateSignerNames();
    // The non-empty texts of every value of the storage; empty for no storage.
    std::set<sarvik::PlatformString> GetSignerNamesFromStorage(
        const std::shared_ptr<sarvik::config::Storage>& storage) const;
    std::set<sarvik::PlatformString> GetSignerNames() const;

private:
    const bool m_testMode;
    mutable std::mutex m_mutex;
    std::shared_ptr<sarvik::config::Storage> m_firstSignerStorage;
    sarvik::SignalConnection m_firstSignerWatch;
    std::shared_ptr<sarvik::config::Storage> m_secondSignerStorage;
    sarvik::SignalConnection m_secondSignerWatch;
    std::set<sarvik::PlatformString> m_signerNames;
};

}  // namespace telemetry
