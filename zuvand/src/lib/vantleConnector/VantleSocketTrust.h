#pragma once
// Decides whether a connected agent socket may be believed. The agent's answer decides where
// signed requests go later, so the peer must be the root-run agent: the kernel's record of the
// peer must say root, and no one but root may have been able to place the socket, so every
// folder on the socket's real path must be owned by root and not writable by group or others.
//
//   if (auto refusal = VantleSocketTrust::Refusal(path, fd, os)) {
//       logger->Error(loc, "Vantle socket '{}' is not trusted: {}", path, *refusal);
//   }
//
// Stateless; may run on any thread.

#include <optional>
#include <string>

#include "src/lib/vantleConnector/DomainSocketOSInterface.h"

namespace telemetry {

class VantleSocketTrust {
public:
    // Why the socket connected at fd through socketPath is not trusted; nothing when it is.
    static std::optional<std::string> Refusal(const std::string& socketPath, int fd, DomainSocketOSInterface& os);

    // Why the folders holding socketPath are not safe; nothing when they are.
    static std::optional<std::string> FolderRefusal(const std::string& socketPath);
};

}  // namespace telemetry
