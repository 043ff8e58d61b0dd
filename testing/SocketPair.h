// A connected pair of stream sockets whose ends close themselves, non-blocking and closed across
// exec. A pair that cannot be made throws, which fails the test that asked for it.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "testing/UniqueFd.h"

namespace zv::testing {

struct SocketPair {
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::system_error(errno, std::generic_category(), "socketpair");
        a.reset(fds[0]);
        b.reset(fds[1]);
    }

    UniqueFd a;
    UniqueFd b;
};

}  // namespace zv::testing
