// Places in a queue that local peers fill (connections waiting for a handshake or a message,
// live registrations), bounded per peer user as well as in all. A root program's socket is open
// to every local user: with only a bound in all, one user's silent connections take every place
// and lock everybody else out. With a bound per user, that user fills only its own places; and
// some of the places in all are kept for root's peers, so that root's own clients are served even
// when other users together hold all the rest.
//
//   PeerBudget budget({.perUser = 8, .inAll = 64, .keptForRoot = 8});
//   switch (budget.admit(peer.uid)) {          // peer from platform/process/SocketPeer.h
//   case PeerBudget::Admission::admitted: ...; break;   // later: budget.release(peer.uid)
//   case PeerBudget::Admission::userFull: ...;          // refuse, or wait for one of its places
//   case PeerBudget::Admission::allFull: ...;
//   }
//
// The uid must come from the kernel (SO_PEERCRED), never from what the peer says. Root's peers
// are bounded per user like any other's. Not thread-safe: the owner's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace platform::peers {

struct PeerBudgetLimits {
    std::size_t perUser = 0;
    std::size_t inAll = 0;
    // Of inAll, the places only root's peers (uid 0) may take; at most inAll.
    std::size_t keptForRoot = 0;
};

class PeerBudget {
public:
    enum class Admission {
        admitted,
        userFull,  // the peer's user holds perUser places
        allFull,   // no place is left that this user may take
    };

    static constexpr std::uint32_t kRootUid = 0;

    // Throws std::invalid_argument when keptForRoot is more than inAll.
    explicit PeerBudget(PeerBudgetLimits limits);

    // Takes a place for uid when one is free for it.
    Admission admit(std::uint32_t uid);
    // Gives back one of uid's places; uid must hold one.
    void release(std::uint32_t uid);

    std::size_t heldBy(std::uint32_t uid) const;
    std::size_t held() const { return m_held; }
    const PeerBudgetLimits& limits() const { return m_limits; }

private:
    PeerBudgetLimits m_limits;
    std::unordered_map<std::uint32_t, std::size_t> m_heldByUser;  // only users holding places
    std::size_t m_held = 0;
    std::size_t m_heldByOthers = 0;  // by users other than root
};

}  // namespace platform::peers
