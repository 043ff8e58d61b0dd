// A pipe whose ends close themselves. Non-blocking and closed across exec unless other flags are
// given; a pipe that cannot be made throws, which fails the test that asked for it.
//
//   zv::testing::Pipe pipe;
//   ::write(pipe.write.get(), "x", 1);
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "testing/UniqueFd.h"

namespace zv::testing {

struct Pipe {
    explicit Pipe(int flags = O_NONBLOCK | O_CLOEXEC) {
        int fds[2];
        if (::pipe2(fds, flags) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe2");
        read.reset(fds[0]);
        write.reset(fds[1]);
    }

    UniqueFd read;
    UniqueFd write;
};

}  // namespace zv::testing
