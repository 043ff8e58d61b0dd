/*
 * Keeps a per-thread chain of the live scopes, innermost first, which isRunningOn walks outwards
 * comparing queue addresses.
 */
#include "platform/dispatch/CurrentQueue.h"

namespace platform::dispatch {
namespace {

thread_local const CurrentQueue::Scope* innermost = nullptr;

}  // namespace

CurrentQueue::Scope::Scope(const Queue* queue) : queue_(queue), outer_(innermost) {
    innermost = this;
}

CurrentQueue::Scope::~Scope() {
    // Correct only if scopes end in reverse order on their own thread.
    innermost = outer_;
}

bool CurrentQueue::isRunningOn(const Queue& queue) {
    for (const Scope* scope = innermost; scope != nullptr; scope = scope->outer_) {
        if (scope->queue_ == &queue) {
            return true;
        }
    }
    return false;
}

}  // namespace platform::dispatch
