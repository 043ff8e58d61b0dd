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
//   WorkerPool& pool = WorkerPool::shared();
//   pool.submit([] { ... });
//
// Thread safety: every member may be called from any thread. The shared pool lives until the
// process ends and is never destroyed; private pools (tests) join their threads on destruction.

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

  std::size_t threadCount() const;
  std::size_t idleCount() const;

 private:
  struct Worker {
    std::thread thread;
    std::condition_variable wake;
    bool woken = false;
  };
  using WorkerList = std::list<Worker>;

  void startWorkerLocked();
  void runWorker(WorkerList::iterator self);
  // Without the lock: waits up to spinTime for a submission to raise the spin signal above
  // `seen`.
  void spinForWork(std::uint64_t seen) const;
  void runStallMonitor();
  bool starvingLocked() const { return !jobs_.empty() && idle_.empty(); }

  const Limits limits_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  std::size_t spinners_ = 0;  // 0 or 1: a spinning worker will take the next job
  std::atomic<std::uint64_t> spinSignal_{0};  // raised by each submission left to the spinner
  WorkerList workers_;
  std::vector<Worker*> idle_;  // most recently idle last, so the others age out
  std::uint64_t taken_ = 0;  // items taken by workers, the stall monitor's progress mark
  bool stopping_ = false;
  std::thread monitor_;
  std::condition_variable monitorWake_;
};

}  // namespace platform::dispatch
