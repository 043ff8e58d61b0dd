// A program the worker pool and source tests run as a child, for what changes a whole process
// for good: it takes away the right to start threads (RLIMIT_NPROC, after leaving root, for whom
// the limit does not hold) and then uses a private pool, or lowers its descriptor limit before
// the sources' descriptors exist.
//
//   platform_dispatch_pool_probe start-fails   one worker exists; three more jobs find no thread
//                                               and must still run; prints "ran 4"
//   platform_dispatch_pool_probe no-worker     no thread can be had at all; the pool ends the
//                                               process through the dispatch layer's fatal path
//   platform_dispatch_pool_probe descriptors   startSources at every descriptor limit from the
//                                               descriptors open now up: prints one line per
//                                               failing limit ("failed: <error>, leaked <count>"),
//                                               then "started" and "signal source made"
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <latch>
#include <semaphore>
#include <string>
#include <system_error>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SignalSource.h"
#include "platform/dispatch/Source.h"
#include "platform/dispatch/internal/WorkerPool.h"
#include "testing/Descriptors.h"

using platform::dispatch::WorkerPool;

namespace {

constexpr uid_t kNobody = 65534;

rlimit g_threadLimit{};

// Only the soft limit goes to 0, so that allowThreadsAgain can lift it (a sanitizer's leak
// check at exit starts a thread).
bool forbidNewThreads() {
    if (geteuid() == 0) {
        gid_t none[] = {kNobody};
        if (setgroups(1, none) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            return false;
    }
    if (getrlimit(RLIMIT_NPROC, &g_threadLimit) != 0)
        return false;
    rlimit none{0, g_threadLimit.rlim_max};
    if (setrlimit(RLIMIT_NPROC, &none) != 0)
        return false;
    try {
        std::thread([] {}).join();
        return false;  // the limit does not hold here
    } catch (const std::system_error&) {
        return true;
    }
}

void allowThreadsAgain() {
    setrlimit(RLIMIT_NPROC, &g_threadLimit);
}

WorkerPool::Limits limits() {
    WorkerPool::Limits limits;
    limits.softLimit = 4;
    limits.hardLimit = 8;
    limits.spinTime = std::chrono::microseconds(0);
    return limits;
}

int startFails() {
    WorkerPool pool(limits());
    std::binary_semaphore release(0);
    std::latch done(4);
    std::atomic<int> ran{0};
    pool.submit([&] {
        release.acquire();
        ++ran;
        done.count_down();
    });
    if (!forbidNewThreads()) {
        std::puts("cannot forbid threads");
        return 3;
    }
    for (int i = 0; i < 3; ++i) {
        pool.submit([&] {
            ++ran;
            done.count_down();
        });
    }
    release.release();
    done.wait();
    std::printf("ran %d on %zu thread(s)\n", ran.load(), pool.threadCount());
    allowThreadsAgain();
    return 0;
}

int noWorker() {
    if (!forbidNewThreads()) {
        std::puts("cannot forbid threads");
        return 3;
    }
    WorkerPool pool(limits());
    pool.submit([] {});
    std::puts("submitted without a thread");
    return 0;
}

// Each limit that leaves no room for the sources' descriptors must answer EMFILE and leave no
// descriptor behind; the first that leaves room starts them.
int descriptorLimits() {
    rlimit original{};
    if (getrlimit(RLIMIT_NOFILE, &original) != 0)
        return 3;
    const auto open = zv::testing::OpenDescriptorCount();
    for (rlim_t limit = open; limit < open + 16; ++limit) {
        rlimit lowered{limit, original.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            return 3;
        const std::error_code error = platform::dispatch::startSources();
        setrlimit(RLIMIT_NOFILE, &original);
        if (!error) {
            std::puts("started");
            if (platform::dispatch::startSources())
                return 4;
            const auto source =
                platform::dispatch::SignalSource::create(SIGUSR1, platform::dispatch::makeSerialQueue());
            std::puts(source ? "signal source made" : "no signal source");
            return 0;
        }
        const auto leaked = zv::testing::OpenDescriptorCount() - open;
        std::printf("failed: %s, leaked %zu\n", error.message().c_str(), leaked);
    }
    return 5;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "start-fails")
        return startFails();
    if (mode == "no-worker")
        return noWorker();
    if (mode == "descriptors")
        return descriptorLimits();
    std::fprintf(stderr, "usage: %s start-fails|no-worker|descriptors\n", argv[0]);
    return 2;
}
