#pragma once
// An elastic pool of worker threads that runs every queue's work.
//
// Work items that block (a close that waits for a callback, a group wait) must not starve the
// rest, so the pool grows: a submission wakes an idle worker, or starts a new one while fewer
// than `softLimit` exist; beyond that a monitor adds a worker whenever work has waited for
// `stallInterval` without any worker taking an item and every worker inside a job is blocked in
// the kernel, up to `hardLimit` (workers that only wait for a processor, on a busy machine, are
// not helped by more threads). Workers that stay idle for `idleTimeout` detach their thread and
// exit, so nothing is left to join.
//
// Waking a thread costs more than most handlers take, so work stays on the thread that made it
// runnable wherever that is safe:
//  - The pool may carry a poller (the reactor's wait for kernel events), which one worker at a
//    time runs. A poll that delivered work runs the first job on its own thread, with no hand-off,
//    and takes the poll up again afterwards; each further job gets a runner of its own.
//  - A job submitted from inside a job is kept by that worker and runs where the thread would
//    otherwise park, once the current job returns (so a serial queue made runnable by a handler
//    drains on the handler's thread).
//  - A worker that runs out of work spins for up to `spinTime` (one at a time) and takes what
//    comes meanwhile without a wake-up; what another worker would keep goes to it instead. The
//    poller spins too, looking for events without blocking, before it waits in the kernel. A
//    spinning thread yields its processor at every turn, so it never delays a thread that is
//    ready to run there (often the very one it waits for); when a yield shows the processors
//    contended, no one spins for a while, since a spinner kept off its processor notices its
//    event later than a blocked thread that the kernel wakes for it.
// What a worker keeps is handed to others as soon as it blocks in a wait of the dispatch layer
// (beforeBlocking, called by Group), and otherwise once it has been kept for about
// `handOffDelay` (a monitor looks at that pace while work flows), so a long or blocking job holds
// up neither the next event nor its own follow-ups for longer than that.
// Worker threads block every signal, so signals reach only the threads that expect them (see
// SignalSource).
//
// A thread that cannot be started is not the submitter's problem: the job waits for a worker
// that exists (a poll in progress is interrupted for it), and only a pool without any worker at
// all ends the process (Fatal.h).
//
//   WorkerPool& pool = WorkerPool::shared();
//   pool.submit([] { ... });
//
// Thread safety: every member may be called from any thread. The shared pool lives until the
// process ends and is never destroyed; private pools (tests) join their threads on destruction
// and carry no poller.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform::dispatch {

class WorkerPool {
 public:
  struct Limits {
    std::size_t softLimit = 0;  // 0: the number of processors
    std::size_t hardLimit = 256;
    std::chrono::milliseconds idleTimeout{5000};
    std::chrono::microseconds stallInterval{2000};
    std::chrono::microseconds spinTime{200};  // 0: park at once
    std::chrono::microseconds handOffDelay{500};
  };

  // Waits for events and delivers them (their handlers come back as submissions): blocking
  // without limit when `block`, else only taking what is there already.
  using Poll = std::function<void(bool block)>;

  explicit WorkerPool(Limits limits);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // The process-wide pool behind every queue.
  static WorkerPool& shared();

  void submit(std::function<void()> work);

  // Set once, on the shared pool. interrupt() makes a blocking poll in progress return soon.
  void setPoller(Poll poll, std::function<void()> interrupt);

  // The calling thread is about to block: if it is a worker, what it kept goes to others.
  static void beforeBlocking();

  std::size_t threadCount() const;
  std::size_t idleCount() const;

 private:
  struct Worker {
    std::thread thread;
    std::condition_variable wake;
    bool woken = false;
    pid_t tid = 0;
    bool inJob = false;
    // Jobs, or the vacant poll, that no one was woken for because this worker takes them itself.
    std::size_t kept = 0;
    std::uint64_t keptSince = 0;  // the monitor's tick when the oldest of them was kept
  };
  using WorkerList = std::list<Worker>;

  // Makes sure one more worker comes for a job or for the vacant poller role. Returns true
  // when that is the spinning worker, to be signalled (best once the lock is free).
  bool provideRunnerLocked(bool forPoller);
  // Lets `self` keep `count` more items; false when they should be handed on at once instead.
  bool keepLocked(Worker& self, std::size_t count);
  // Hands `count` of what `self` kept to other workers; true when the spinner is to be signalled.
  bool handOffLocked(Worker& self, std::size_t count);
  // `self` took one item: what it kept beyond the one it may carry into its next job goes on.
  bool settleKeptLocked(Worker& self, bool mayCarry);
  bool startWorkerLocked();
  bool ensureMonitorLocked();
  void nudgeMonitorLocked();
  void runWorker(WorkerList::iterator self);
  // Polls until a poll delivered work (or work was left to the spinning poller, or the poll was
  // interrupted for work no one else can take), then leaves the role vacant; returns with the
  // lock held. A poller that may spin looks without blocking for up to spinTime first.
  void pollLocked(std::unique_lock<std::mutex>& lock, Worker& self, bool spin);
  // Without the lock: waits up to spinTime for a submission to raise the spin signal above
  // `seen`.
  void spinForWork(std::uint64_t seen) const;
  // Between two looks of a spin: false once the spin should end (its time is up, or the
  // processor turned out to be contended).
  bool yieldWhileSpinning(std::chrono::steady_clock::time_point deadline) const;
  bool maySpin() const;
  void raiseSpinSignal() { spinSignal_.fetch_add(1, std::memory_order_release); }
  void runMonitor();
  // Monitor: adds a worker when work has waited a stall interval and every job is blocked.
  void checkStallLocked(std::unique_lock<std::mutex>& lock);
  bool everyJobBlocked(std::unique_lock<std::mutex>& lock);
  bool starvingLocked() const { return (!jobs_.empty() || pollerNeeded_) && idle_.empty(); }

  const Limits limits_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  Worker* spinner_ = nullptr;                 // a spinning worker that nothing was left to yet
  std::atomic<std::uint64_t> spinSignal_{0};  // raised for each thing left to the spinner
  // Steady-clock count before which no one spins: a spin found the processors contended.
  mutable std::atomic<std::int64_t> noSpinUntil_{0};
  Poll poll_;
  std::function<void()> interruptPoll_;
  bool pollerNeeded_ = false;     // the poller role is vacant
  bool polling_ = false;          // a worker is inside poll()
  bool pollInterrupted_ = false;  // work came that only the polling worker can take
  WorkerList workers_;
  std::vector<Worker*> idle_;  // most recently idle last, so the others age out
  std::uint64_t taken_ = 0;    // items taken by workers, the stall check's progress mark
  bool stopping_ = false;
  // The monitor: it ticks while work is kept or starved, and parks after a quiet spell.
  std::thread monitor_;
  std::condition_variable monitorWake_;
  bool monitorParked_ = false;
  bool monitorNudged_ = false;
  std::uint64_t tick_ = 0;
  struct StallWatch {
    std::chrono::steady_clock::time_point since;
    std::uint64_t taken;
  };
  std::optional<StallWatch> stallWatch_;  // since when work has waited, and the progress mark

  // The worker running on this thread, if it is one, and its pool.
  static thread_local WorkerPool* currentPool_;
  static thread_local Worker* currentWorker_;
};

}  // namespace platform::dispatch
