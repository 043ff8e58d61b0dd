// The running program's image path, as the kernel records it for the process (/proc).
#include "platform/host/ExecutablePath.h"

#include <unistd.h>

#include "platform/process/ProcessFacts.h"

namespace platform::host {

std::string executablePath(std::error_code& ec) {
    return process::ProcessFacts::system().imagePath(static_cast<std::uint32_t>(getpid()), ec);
}

}  // namespace platform::host
