#pragma once
// An elastic pool of worker threads that runs every queue's work.
//
// Work items that block (a close that waits for a callback, a group wait) must not starve the
// rest, so the pool grows: a submission wakes an idle worker, or starts a new one while fewer
// than `softLimit` exist; beyond that a stall monitor adds a worker whenever work has been
// waiting for `stallInterval` without any worker taking an item, up to `hardLimit`. Workers
// that stay idle for `idleTimeout` detach their thread and exit, so nothing is left to join.
//
// Waking a parked thread costs more than most handlers take, so a worker that runs out of work
// first spins for up to `spinTime` (one such worker at a time) and takes what comes meanwhile
// without a wake-up; a burst or a steady stream of events then costs no thread switch. The
// spin is bounded and begins only after a job ran: an idle pool parks every thread.
// Worker threads block every signal, so signals reach only the threads that expect them (see
// SignalSource).
//
// The pool may also carry a poller (the reactor's wait for kernel events), which one worker at
// a time runs. A poll that delivered work hands the wait to another worker (the spinning one
// if any) and its thread runs the first job itself: an event costs no thread switch on its
// way to its handler, and a long handler never holds up the next event.
//
//   WorkerPool& pool = WorkerPool::shared();
//   pool.submit([] { ... });
//
// Thread safety: every member may be called from any thread. The shared pool lives until the
// process ends and is never destroyed; private pools (tests) join their threads on destruction
// and carry no poller.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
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
    std::chrono::microseconds spinTime{50};  // 0: park at once
  };

  explicit WorkerPool(Limits limits);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // The process-wide pool behind every queue.
  static WorkerPool& shared();

  void submit(std::function<void()> work);

  // Set once, on the shared pool. poll() waits for events and delivers them (their handlers
  // come back as submissions); it may block without limit.
  void setPoller(std::function<void()> poll);

  std::size_t threadCount() const;
  std::size_t idleCount() const;

 private:
  struct Worker {
    std::thread thread;
    std::condition_variable wake;
    bool woken = false;
  };
  using WorkerList = std::list<Worker>;

  // Makes sure one more worker comes for a job or for the vacant poller role. Returns true
  // when that is the spinning worker, to be signalled (best once the lock is free).
  bool provideRunnerLocked(bool forPoller);
  void startWorkerLocked();
  void runWorker(WorkerList::iterator self);
  // Polls until a poll delivered work, then hands the role on; returns with the lock held.
  void pollLocked(std::unique_lock<std::mutex>& lock);
  // Without the lock: waits up to spinTime for a submission to raise the spin signal above
  // `seen`.
  void spinForWork(std::uint64_t seen) const;
  void runStallMonitor();
  bool starvingLocked() const { return (!jobs_.empty() || pollerNeeded_) && idle_.empty(); }

  const Limits limits_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  Worker* spinner_ = nullptr;                 // a spinning worker that nothing was left to yet
  std::atomic<std::uint64_t> spinSignal_{0};  // raised for each thing left to the spinner
  std::function<void()> poll_;
  bool pollerNeeded_ = false;  // the poller role is vacant
  WorkerList workers_;
  std::vector<Worker*> idle_;  // most recently idle last, so the others age out
  std::uint64_t taken_ = 0;    // items taken by workers, the stall monitor's progress mark
  bool stopping_ = false;
  std::thread monitor_;
  std::condition_variable monitorWake_;
};

}  // namespace platform::dispatch
