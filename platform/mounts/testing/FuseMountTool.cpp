// A FUSE mount of the test's own for scripts (the demo): mounted on the folder given, silent
// (--silent, a server that died) or holding one file whose close never returns (--hold-file).
// Prints "mounted <folder>" once the mount stands, and keeps it until its input ends or it is
// told to stop (SIGTERM, SIGINT); then every call still waiting on the mount ends and the mount
// goes. Root, in a mount namespace of the caller's own.
//
//   platform_mounts_fuse_mount /var/tmp/home/Applications/dead --silent
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/mounts/testing/TestFuseMount.h"

namespace {

using platform::mounts::testing::TestFuseMount;

int printUsage() {
    std::fprintf(stderr, "usage: platform_mounts_fuse_mount <folder> --silent|--hold-file\n");
    return 2;
}

// Until the input ends or a stop signal comes.
void awaitTheEnd() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    const timespec poll = {0, 100'000'000};
    for (;;) {
        if (sigtimedwait(&stops, nullptr, &poll) > 0) {
            return;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 0) == 1) {
            char byte;
            if (::read(STDIN_FILENO, &byte, 1) <= 0) {
                return;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return printUsage();
    }
    const std::string folder = argv[1];
    const std::string kind = argv[2];
    if (kind != "--silent" && kind != "--hold-file") {
        return printUsage();
    }
    std::string error;
    const auto mount = kind == "--silent" ? TestFuseMount::mount(folder, std::nullopt, &error)
                                          : TestFuseMount::mountHoldingFile(folder, &error);
    if (!mount) {
        std::fprintf(stderr, "platform_mounts_fuse_mount: %s\n", error.c_str());
        return 1;
    }
    std::printf("mounted %s\n", folder.c_str());
    std::fflush(stdout);
    awaitTheEnd();
    return 0;
}
