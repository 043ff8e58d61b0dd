/*
 * Throws the calling thread's current errno, so call it before anything can overwrite errno.
 */
#include "platform/dispatch/internal/StartFailure.h"

#include <cerrno>
#include <system_error>

namespace platform::dispatch {

void throwStartFailure(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace platform::dispatch
