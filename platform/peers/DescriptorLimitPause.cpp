/*
 * Sorts accept errors into transient ones and those that open or continue a spell, which lasts
 * until accepted() clears the flag.
 */
#include "platform/peers/DescriptorLimitPause.h"

#include <cerrno>

namespace platform::peers {

bool DescriptorLimitPause::isDescriptorLimit(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

bool DescriptorLimitPause::isTransient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED || error == EPROTO;
}

DescriptorLimitPause::Verdict DescriptorLimitPause::acceptFailed(int error) {
    if (isTransient(error)) {
        return {};
    }
    // Read before the flag is set: a second EMFILE in a row gives pause without startsSpell.
    const bool startsSpell = !m_inSpell;
    m_inSpell = true;
    return {.pause = true, .startsSpell = startsSpell};
}

}  // namespace platform::peers
