// The running program's image path, as the kernel records it for the process (/proc).
#include "platform/host/ExecutablePath.h"

#include <unistd.h>

#include "platform/process/ProcessFacts.h"

namespace platform::host {

std::string ExecutablePath(std::error_code& ec) {
    return process::ProcessFacts::System().ImagePath(static_cast<std::uint32_t>(getpid()), ec);
}

}  // namespace platform::host
