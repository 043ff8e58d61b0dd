#pragma once
// The volume attributes the platform answers for a mount point (getattrlist with the volume
// attribute set). Linux keeps no space-used figure apart from the block counts, so the call
// answers "unsupported" and callers take their block-count fallback.
//
//   std::uint64_t used = 0;
//   if (platform::mounts::volumeSpaceUsed(mountPoint, used)) used = (blocks - free) * blockSize;

#include <cstdint>
#include <string>
#include <system_error>

namespace platform::mounts {

// Sets used and answers no error when the volume reports its space used.
std::error_code volumeSpaceUsed(const std::string& mountPoint, std::uint64_t& used);

}  // namespace platform::mounts
