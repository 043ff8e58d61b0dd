// The worker pool: one job list under one mutex, idle workers parked on their own condition
// variable so that a submission wakes exactly one of them, workers that keep what they made
// runnable, and a monitor that hands kept work on in time and adds workers while every job is
// blocked.
#include "platform/dispatch/WorkerPool.h"

#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <optional>

#include "platform/dispatch/Fatal.h"
#include "platform/dispatch/NoDestructor.h"
#include "platform/dispatch/SignalMask.h"
#include "platform/dispatch/ThreadState.h"

namespace platform::dispatch {

namespace {

// The monitor parks once nothing was kept or starved for this long.
constexpr std::chrono::milliseconds kQuietSpell{100};
// A yield that kept a spinner off its processor this long means the processors are contended;
// then no one spins for a while.
constexpr std::chrono::microseconds kContendedYield{30};
constexpr std::chrono::nanoseconds kNoSpinAfterContention{std::chrono::milliseconds(20)};

WorkerPool::Limits resolved(WorkerPool::Limits limits) {
  if (limits.softLimit == 0) limits.softLimit = std::max(2u, std::thread::hardware_concurrency());
  limits.hardLimit = std::max(limits.hardLimit, limits.softLimit);
  limits.handOffDelay = std::max(limits.handOffDelay, std::chrono::microseconds(1));
  limits.stallInterval = std::max(limits.stallInterval, std::chrono::microseconds(1));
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

thread_local WorkerPool* WorkerPool::currentPool_ = nullptr;
thread_local WorkerPool::Worker* WorkerPool::currentWorker_ = nullptr;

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
  // Workers finish what is queued before they end, and may start others meanwhile; their
  // records stay listed until the pool goes.
  for (;;) {
    auto running = std::find_if(workers_.begin(), workers_.end(),
                                [](const Worker& worker) { return worker.thread.joinable(); });
    if (running == workers_.end()) break;
    std::thread thread = std::move(running->thread);
    lock.unlock();
    thread.join();
    lock.lock();
  }
  std::thread monitor = std::move(monitor_);
  lock.unlock();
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
  if (currentPool_ == this && currentWorker_->inJob && keepLocked(*currentWorker_, 1)) return;
  if (provideRunnerLocked(false)) {
    lock.unlock();
    raiseSpinSignal();
  }
}

void WorkerPool::setPoller(Poll poll, std::function<void()> interrupt) {
  std::unique_lock lock(mutex_);
  poll_ = std::move(poll);
  interruptPoll_ = std::move(interrupt);
  pollerNeeded_ = true;
  if (provideRunnerLocked(true)) {
    lock.unlock();
    raiseSpinSignal();
  }
}

void WorkerPool::beforeBlocking() {
  WorkerPool* pool = currentPool_;
  if (pool == nullptr) return;
  std::unique_lock lock(pool->mutex_);
  Worker& self = *currentWorker_;
  if (self.kept == 0) return;
  if (pool->handOffLocked(self, self.kept)) {
    lock.unlock();
    pool->raiseSpinSignal();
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
    if (startWorkerLocked()) return false;
    // No thread to be had now: the job waits for a worker that exists, and the monitor tries
    // again. A worker waiting for events is the one that may be free soonest.
    if (workers_.empty()) fatalFailure("cannot start a worker thread, and the pool has none");
    if (polling_ && !pollInterrupted_ && interruptPoll_) {
      pollInterrupted_ = true;
      interruptPoll_();
    }
  }
  nudgeMonitorLocked();
  return false;
}

bool WorkerPool::keepLocked(Worker& self, std::size_t count) {
  // A spinning worker takes it at no cost and at once; without a monitor (or once it has
  // stopped) nothing would bound the wait.
  if (spinner_ != nullptr || stopping_ || !ensureMonitorLocked()) return false;
  if (self.kept == 0) self.keptSince = tick_;
  self.kept += count;
  monitorNudged_ = true;
  if (monitorParked_) monitorWake_.notify_one();
  return true;
}

bool WorkerPool::handOffLocked(Worker& self, std::size_t count) {
  count = std::min(count, self.kept);
  self.kept -= count;
  // Items someone else took meanwhile need no runner.
  std::size_t outstanding = jobs_.size() + (pollerNeeded_ ? 1 : 0);
  bool signalSpinner = false;
  for (std::size_t i = 0; i < std::min(count, outstanding); ++i) {
    signalSpinner |= provideRunnerLocked(i == 0 && pollerNeeded_);
  }
  return signalSpinner;
}

bool WorkerPool::settleKeptLocked(Worker& self, bool mayCarry) {
  if (self.kept == 0) return false;
  --self.kept;  // what it takes now stands for one of them
  std::size_t outstanding = jobs_.size() + (pollerNeeded_ ? 1 : 0);
  self.kept = std::min(self.kept, outstanding);
  std::size_t carried = mayCarry ? 1 : 0;
  if (self.kept <= carried) return false;
  return handOffLocked(self, self.kept - carried);
}

bool WorkerPool::startWorkerLocked() {
  auto worker = workers_.emplace(workers_.end());
  std::optional<std::thread> thread =
      startThreadWithSignalsBlocked([this, worker] { runWorker(worker); });
  if (!thread) {
    workers_.erase(worker);
    return false;
  }
  worker->thread = std::move(*thread);
  return true;
}

bool WorkerPool::ensureMonitorLocked() {
  if (monitor_.joinable()) return true;
  if (stopping_) return false;
  std::optional<std::thread> thread = startThreadWithSignalsBlocked([this] { runMonitor(); });
  if (!thread) return false;
  monitor_ = std::move(*thread);
  return true;
}

void WorkerPool::nudgeMonitorLocked() {
  if (!ensureMonitorLocked()) return;
  monitorNudged_ = true;
  if (monitorParked_) monitorWake_.notify_one();
}

std::size_t WorkerPool::threadCount() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

std::size_t WorkerPool::idleCount() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void WorkerPool::runWorker(WorkerList::iterator self) {
  prctl(PR_SET_TIMERSLACK, 1UL);  // timers have no leeway: the poller's wake-ups must not batch
  Worker& me = *self;
  currentPool_ = this;
  currentWorker_ = &me;
  const pid_t tid = ThreadState::currentId();
  std::unique_lock lock(mutex_);
  me.tid = tid;
  bool mayKeepSpinning = false;  // a job ran since this worker last spun
  bool justPolled = false;       // this worker's first job comes before the poll it left
  for (;;) {
    // The vacant poll comes first, unless this worker just left it to run what it found, or it
    // kept jobs it made runnable: then those run first and the poll after them.
    const bool pollNow = pollerNeeded_ && (jobs_.empty() || (!justPolled && me.kept == 0));
    justPolled = false;
    if (pollNow) {
      pollerNeeded_ = false;
      ++taken_;
      if (settleKeptLocked(me, false)) raiseSpinSignal();  // the poll may block without limit
      bool spin = mayKeepSpinning && spinner_ == nullptr && maySpin();
      mayKeepSpinning = false;
      pollLocked(lock, me, spin);
      justPolled = true;
      continue;
    }
    if (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      ++taken_;
      if (settleKeptLocked(me, true)) raiseSpinSignal();
      me.inJob = true;
      lock.unlock();
      job();
      job = nullptr;  // captured state goes before the lock is taken again
      lock.lock();
      me.inJob = false;
      mayKeepSpinning = true;
      continue;
    }
    me.kept = 0;  // others took what it kept
    if (stopping_) return;
    if (mayKeepSpinning && spinner_ == nullptr && maySpin()) {
      mayKeepSpinning = false;
      spinner_ = &me;
      std::uint64_t seen = spinSignal_.load(std::memory_order_relaxed);
      lock.unlock();
      spinForWork(seen);
      lock.lock();
      if (spinner_ == &me) spinner_ = nullptr;  // nothing was left to it
      continue;
    }
    idle_.push_back(&me);
    bool woken = me.wake.wait_for(lock, limits_.idleTimeout, [&] { return me.woken; });
    if (woken) {
      me.woken = false;
      continue;
    }
    idle_.erase(std::find(idle_.begin(), idle_.end(), &me));
    if (!jobs_.empty() || pollerNeeded_) continue;  // work came in as the wait timed out
    // Retiring: no one joins an idle worker, so its thread is detached and its record goes.
    // Only the lock, which the pool outlives, is touched after this.
    me.thread.detach();
    workers_.erase(self);
    return;
  }
}

void WorkerPool::pollLocked(std::unique_lock<std::mutex>& lock, Worker& self, bool spin) {
  polling_ = true;
  // While it spins, the poller is also the spinning worker: a submission is left to it.
  std::uint64_t seen = 0;
  auto deadline = std::chrono::steady_clock::now() + limits_.spinTime;
  if (spin) {
    spinner_ = &self;
    seen = spinSignal_.load(std::memory_order_relaxed);
  }
  bool leftToIt = false;
  for (;;) {
    lock.unlock();
    t_pollingFor = this;
    t_deliveredJobs = 0;
    if (spin) {
      for (;;) {
        poll_(false);
        if (t_deliveredJobs != 0 || spinSignal_.load(std::memory_order_acquire) != seen) break;
        if (!yieldWhileSpinning(deadline)) break;
      }
    } else {
      poll_(true);
    }
    t_pollingFor = nullptr;
    lock.lock();
    if (spin) {
      spin = false;
      if (spinner_ == &self) {
        spinner_ = nullptr;
      } else {
        leftToIt = true;
      }
    }
    if (t_deliveredJobs != 0) break;
    if (leftToIt && !jobs_.empty()) break;
    leftToIt = false;
    // Interrupted for jobs that found no thread of their own: this worker runs them.
    if (std::exchange(pollInterrupted_, false) && !jobs_.empty()) break;
  }
  polling_ = false;
  pollInterrupted_ = false;
  pollerNeeded_ = true;
  // This worker runs the first job it found (or was left) and then polls again; neither needs
  // anyone woken unless the job takes long. Every other job it delivered gets a runner.
  bool signalSpinner = false;
  bool found = t_deliveredJobs != 0 || leftToIt;
  if (!found || !keepLocked(self, 2)) signalSpinner |= provideRunnerLocked(true);
  for (std::size_t i = 1; i < t_deliveredJobs; ++i) signalSpinner |= provideRunnerLocked(false);
  if (signalSpinner) raiseSpinSignal();
}

void WorkerPool::spinForWork(std::uint64_t seen) const {
  auto deadline = std::chrono::steady_clock::now() + limits_.spinTime;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (spinSignal_.load(std::memory_order_acquire) != seen) return;
      relaxCpu();
    }
    if (!yieldWhileSpinning(deadline)) return;
  }
}

bool WorkerPool::yieldWhileSpinning(std::chrono::steady_clock::time_point deadline) const {
  auto before = std::chrono::steady_clock::now();
  if (before >= deadline) return false;
  // A thread waiting for this processor goes first: on a busy processor it may be the very one
  // the spinner waits for.
  sched_yield();
  auto after = std::chrono::steady_clock::now();
  if (after - before < kContendedYield) return true;
  // Others kept the processor: a spinner is then only a thread the kernel cannot wake early
  // for its event, so spinning stops for a while.
  noSpinUntil_.store(after.time_since_epoch().count() + kNoSpinAfterContention.count(),
                     std::memory_order_relaxed);
  return false;
}

bool WorkerPool::maySpin() const {
  return limits_.spinTime.count() > 0 &&
         std::chrono::steady_clock::now().time_since_epoch().count() >=
             noSpinUntil_.load(std::memory_order_relaxed);
}

void WorkerPool::runMonitor() {
  const auto period = std::min(limits_.handOffDelay, limits_.stallInterval);
  auto ticksIn = [&](auto span) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(1, span / period));
  };
  const std::uint64_t quietTicks = ticksIn(kQuietSpell);
  const std::uint64_t handOffTicks = ticksIn(limits_.handOffDelay);
  std::unique_lock lock(mutex_);
  std::uint64_t quiet = 0;
  while (!stopping_) {
    if (std::exchange(monitorNudged_, false)) quiet = 0;
    if (quiet >= quietTicks && !starvingLocked()) {
      monitorParked_ = true;
      monitorWake_.wait(lock, [&] { return stopping_ || monitorNudged_; });
      monitorParked_ = false;
      continue;
    }
    monitorWake_.wait_for(lock, period, [&] { return stopping_; });
    if (stopping_) return;
    ++tick_;
    bool anyKept = false;
    bool signalSpinner = false;
    for (Worker& worker : workers_) {
      if (worker.kept == 0) continue;
      anyKept = true;
      // Kept across a whole hand-off delay: the worker is held up in a long or blocking job.
      if (tick_ - worker.keptSince > handOffTicks) {
        signalSpinner |= handOffLocked(worker, worker.kept);
      }
    }
    if (signalSpinner) raiseSpinSignal();
    checkStallLocked(lock);
    quiet = anyKept || starvingLocked() ? 0 : quiet + 1;
  }
}

void WorkerPool::checkStallLocked(std::unique_lock<std::mutex>& lock) {
  if (!starvingLocked()) {
    stallWatch_.reset();
    return;
  }
  auto now = std::chrono::steady_clock::now();
  if (!stallWatch_ || taken_ != stallWatch_->taken) {
    stallWatch_ = StallWatch{now, taken_};
    return;
  }
  if (now - stallWatch_->since < limits_.stallInterval) return;
  stallWatch_ = StallWatch{now, taken_};
  if (workers_.size() >= limits_.hardLimit || !everyJobBlocked(lock)) return;
  if (stopping_ || !starvingLocked() || workers_.size() >= limits_.hardLimit) return;
  startWorkerLocked();
}

bool WorkerPool::everyJobBlocked(std::unique_lock<std::mutex>& lock) {
  std::vector<pid_t> inJobs;
  for (const Worker& worker : workers_) {
    if (worker.inJob && worker.tid != 0) inJobs.push_back(worker.tid);
  }
  // The kernel's records are read without the lock: other workers go on meanwhile.
  lock.unlock();
  bool blocked = std::none_of(inJobs.begin(), inJobs.end(), [](pid_t tid) {
    return ThreadState::of(tid) == ThreadState::Kind::Runnable;
  });
  lock.lock();
  return blocked;
}

}  // namespace platform::dispatch
