// The worker pool: one job list under one mutex, idle workers parked on their own condition
// variable so that a submission wakes exactly one of them, and a stall monitor that adds
// workers when every worker is blocked inside a job.
#include "platform/dispatch/WorkerPool.h"

#include <sys/prctl.h>

#include <algorithm>

#include "platform/dispatch/NoDestructor.h"
#include "platform/dispatch/SignalMask.h"

namespace platform::dispatch {

namespace {

WorkerPool::Limits resolved(WorkerPool::Limits limits) {
  if (limits.softLimit == 0) limits.softLimit = std::max(2u, std::thread::hardware_concurrency());
  limits.hardLimit = std::max(limits.hardLimit, limits.softLimit);
  return limits;
}

// The pool whose poller runs on this thread, and the jobs its current poll delivered.
thread_local const WorkerPool* t_pollingFor = nullptr;
thread_local std::size_t t_deliveredJobs = 0;

// Tells the processor this is a spin-wait, so the loop yields the core's resources.
inline void relaxCpu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

WorkerPool::WorkerPool(Limits limits) : limits_(resolved(limits)) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  for (Worker* worker : idle_) {
    worker->woken = true;
    worker->wake.notify_one();
  }
  idle_.clear();
  monitorWake_.notify_all();
  WorkerList workers = std::move(workers_);
  std::thread monitor = std::move(monitor_);
  lock.unlock();
  for (Worker& worker : workers) worker.thread.join();
  if (monitor.joinable()) monitor.join();
}

WorkerPool& WorkerPool::shared() {
  static NoDestructor<WorkerPool> pool(Limits{});
  return *pool;
}

void WorkerPool::submit(std::function<void()> work) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(work));
  if (t_pollingFor == this) {
    ++t_deliveredJobs;  // the poller finds runners once it delivered everything
    return;
  }
  if (provideRunnerLocked(false)) {
    lock.unlock();
    spinSignal_.fetch_add(1, std::memory_order_release);
  }
}

void WorkerPool::setPoller(std::function<void()> poll) {
  std::unique_lock lock(mutex_);
  poll_ = std::move(poll);
  pollerNeeded_ = true;
  if (provideRunnerLocked(true)) {
    lock.unlock();
    spinSignal_.fetch_add(1, std::memory_order_release);
  }
}

bool WorkerPool::provideRunnerLocked(bool forPoller) {
  if (spinner_ != nullptr) {
    // It re-checks under the lock before it parks, so what is left to it cannot be missed.
    spinner_ = nullptr;
    return true;
  }
  if (!idle_.empty()) {
    Worker* worker = idle_.back();
    idle_.pop_back();
    worker->woken = true;
    // Notified under the lock: once the lock is released the worker may run, idle out and
    // retire, taking its condition variable with it.
    worker->wake.notify_one();
    return false;
  }
  // The thread in the poller is not counted against the soft limit, and the role is filled at
  // once: events must not wait for the stall monitor.
  std::size_t limit = forPoller ? limits_.hardLimit : limits_.softLimit + (poll_ ? 1 : 0);
  if (workers_.size() < limit) {
    startWorkerLocked();
    return false;
  }
  if (!monitor_.joinable()) {
    monitor_ = startThreadWithSignalsBlocked([this] { runStallMonitor(); });
  } else {
    monitorWake_.notify_one();
  }
  return false;
}

std::size_t WorkerPool::threadCount() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

std::size_t WorkerPool::idleCount() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void WorkerPool::startWorkerLocked() {
  auto worker = workers_.emplace(workers_.end());
  worker->thread = startThreadWithSignalsBlocked([this, worker] { runWorker(worker); });
}

void WorkerPool::runWorker(WorkerList::iterator self) {
  prctl(PR_SET_TIMERSLACK, 1UL);  // timers have no leeway: the poller's wake-ups must not batch
  std::unique_lock lock(mutex_);
  bool mayKeepSpinning = false;  // a job ran since this worker last spun
  bool handedThePollOn = false;  // this worker just polled: its first job comes before the role
  for (;;) {
    if (pollerNeeded_ && (!handedThePollOn || jobs_.empty())) {
      pollerNeeded_ = false;
      ++taken_;
      pollLocked(lock);
      handedThePollOn = true;
      continue;
    }
    handedThePollOn = false;
    if (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      ++taken_;
      lock.unlock();
      job();
      job = nullptr;  // captured state goes before the lock is taken again
      lock.lock();
      mayKeepSpinning = true;
      continue;
    }
    if (stopping_) return;
    if (mayKeepSpinning && spinner_ == nullptr && limits_.spinTime.count() > 0) {
      mayKeepSpinning = false;
      spinner_ = &*self;
      std::uint64_t seen = spinSignal_.load(std::memory_order_relaxed);
      lock.unlock();
      spinForWork(seen);
      lock.lock();
      if (spinner_ == &*self) spinner_ = nullptr;  // nothing was left to it
      continue;
    }
    idle_.push_back(&*self);
    bool woken = self->wake.wait_for(lock, limits_.idleTimeout, [&] { return self->woken; });
    if (woken) {
      self->woken = false;
      continue;
    }
    idle_.erase(std::find(idle_.begin(), idle_.end(), &*self));
    if (!jobs_.empty() || pollerNeeded_) continue;  // work came in as the wait timed out
    // Retiring: no one joins an idle worker, so its thread is detached and its record goes.
    // Only the lock, which the pool outlives, is touched after this.
    self->thread.detach();
    workers_.erase(self);
    return;
  }
}

void WorkerPool::pollLocked(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    lock.unlock();
    t_pollingFor = this;
    t_deliveredJobs = 0;
    poll_();
    t_pollingFor = nullptr;
    lock.lock();
    if (t_deliveredJobs != 0) break;  // else nothing to run here: wait for the next events
  }
  // The wait goes to another worker before anything runs, and each job but the one this
  // worker takes gets a runner of its own.
  pollerNeeded_ = true;
  bool signalSpinner = provideRunnerLocked(true);
  for (std::size_t i = 1; i < t_deliveredJobs; ++i) signalSpinner |= provideRunnerLocked(false);
  if (signalSpinner) spinSignal_.fetch_add(1, std::memory_order_release);
}

void WorkerPool::spinForWork(std::uint64_t seen) const {
  auto deadline = std::chrono::steady_clock::now() + limits_.spinTime;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (spinSignal_.load(std::memory_order_acquire) != seen) return;
      relaxCpu();
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
  }
}

void WorkerPool::runStallMonitor() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    monitorWake_.wait(lock, [&] { return stopping_ || starvingLocked(); });
    if (stopping_) return;
    std::uint64_t mark = taken_;
    monitorWake_.wait_for(lock, limits_.stallInterval, [&] { return stopping_; });
    if (stopping_) return;
    if (starvingLocked() && taken_ == mark && workers_.size() < limits_.hardLimit) {
      startWorkerLocked();
    }
  }
}

}  // namespace platform::dispatch
