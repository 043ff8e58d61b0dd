#include "platform/dispatch/CurrentQueue.h"

namespace platform::dispatch {
namespace {

thread_local const CurrentQueue::Scope* innermost = nullptr;

}  // namespace

CurrentQueue::Scope::Scope(const Queue* queue) : m_queue(queue), m_outer(innermost) {
  innermost = this;
}

CurrentQueue::Scope::~Scope() {
  innermost = m_outer;
}

bool CurrentQueue::isRunningOn(const Queue& queue) {
  for (const Scope* scope = innermost; scope != nullptr; scope = scope->m_outer) {
    if (scope->m_queue == &queue) {
      return true;
    }
  }
  return false;
}

}  // namespace platform::dispatch
