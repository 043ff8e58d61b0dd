/*
 * Keeps the places per uid, in all and by users other than root in step: admit raises them only
 * when it admits, and release lowers the same ones.
 */
#include "platform/peers/PeerBudget.h"

#include <cassert>
#include <stdexcept>

namespace platform::peers {

PeerBudget::PeerBudget(PeerBudgetLimits limits) : m_limits(limits) {
    // Otherwise the unsigned inAll - keptForRoot in admit would wrap to a huge bound.
    if (m_limits.keptForRoot > m_limits.inAll) {
        throw std::invalid_argument("PeerBudget: more places kept for root than there are in all");
    }
}

PeerBudget::Admission PeerBudget::admit(std::uint32_t uid) {
    if (heldBy(uid) >= m_limits.perUser) {
        return Admission::userFull;
    }
    const bool root = uid == kRootUid;
    // With inAll 5 and keptForRoot 2, other users stop at 3 places together.
    if (m_held >= m_limits.inAll || (!root && m_heldByOthers >= m_limits.inAll - m_limits.keptForRoot)) {
        return Admission::allFull;
    }
    ++m_heldByUser[uid];
    ++m_held;
    if (!root) {
        ++m_heldByOthers;
    }
    return Admission::admitted;
}

void PeerBudget::release(std::uint32_t uid) {
    const auto found = m_heldByUser.find(uid);
    assert(found != m_heldByUser.end() && "a place is released by a user that holds none");
    // With NDEBUG the assert is gone, and this keeps m_held from wrapping below zero.
    if (found == m_heldByUser.end()) {
        return;
    }
    if (--found->second == 0) {
        m_heldByUser.erase(found);
    }
    --m_held;
    if (uid != kRootUid) {
        --m_heldByOthers;
    }
}

std::size_t PeerBudget::heldBy(std::uint32_t uid) const {
    const auto found = m_heldByUser.find(uid);
    return found == m_heldByUser.end() ? 0 : found->second;
}

}  // namespace platform::peers
