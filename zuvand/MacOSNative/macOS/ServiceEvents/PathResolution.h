#pragma once
// A path with the symbolic links of its existing part followed and the whole standardised; the
// part that does not exist, or that is or lies on a FUSE, network or automount file system (the
// kernel's mount table says which), stays as written. A relative path is only standardised.
//
//   std::string program = resolvingSymlinksInPath("/usr/local/bin/agent");
//
// Stateless; any thread.
#include <string>

namespace macosnative {

std::string resolvingSymlinksInPath(const std::string& path);

}  // namespace macosnative
