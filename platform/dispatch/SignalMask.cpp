/*
 * Saves the old mask in the same call that sets the full one; SIGKILL and SIGSTOP cannot be
 * blocked.
 */
#include "platform/dispatch/SignalMask.h"

namespace platform::dispatch {

AllSignalsBlocked::AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved_);
}

AllSignalsBlocked::~AllSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace platform::dispatch
