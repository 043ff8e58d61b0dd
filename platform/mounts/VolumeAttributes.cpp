/*
 * Answers each call with not_supported and leaves the caller's figure untouched.
 */
#include "platform/mounts/VolumeAttributes.h"

namespace platform::mounts {

std::error_code volumeSpaceUsed(const std::string&, std::uint64_t&) {
    return std::make_error_code(std::errc::not_supported);
}

}  // namespace platform::mounts
