/*
 * Moves the calling thread alone between first-in-first-out real-time scheduling, or nice -20
 * where that is refused, and ordinary scheduling.
 */
#include "platform/bsm/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform::bsm {

void runAheadOfTheMachine() {
    sched_param lowest{};
    lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest) != 0) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -20);
    }
}

void runWithTheMachine() {
    sched_param ordinary{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
    // Changing the policy leaves a nice value of -20 in place, so it is reset separately.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 0);
}

}  // namespace platform::bsm
