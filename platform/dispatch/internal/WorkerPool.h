#pragma once
// An elastic pool of worker threads that runs every queue's work.
//
// Work items that block (a close that waits for a callback, a group wait) must not starve the
// rest, so the pool grows: work that more workers could take than are awake wakes an idle
// worker, or starts a new one while fewer than `softLimit` exist; beyond that a monitor adds a
// worker whenever work has waited for `stallInterval` without any worker taking an item and
// every worker inside a job is blocked in the kernel, up to `hardLimit` (workers that only wait
// for a processor, on a busy machine, are not helped by more threads). Workers that stay idle
// for `idleTimeout` detach their thread and exit, so nothing is left to join.
//
// Waking a thread costs more than most handlers take, so work stays on threads that are awake
// wherever that is safe:
//  - A submission from outside the pool wakes a worker only when the waiting work outnumbers
//    the workers that will look for more anyway (those in a job, or spinning). A worker takes
//    several jobs per look at the list, its share of what waits.
//  - The pool may carry a poller (the reactor's wait for kernel events), which one worker at a
//    time runs. A poll that delivered work runs the first job on its own thread, with no hand-off,
//    and takes the poll up again afterwards; further jobs get runners where the awake workers do
//    not suffice.
//  - A job submitted from inside a job is kept by that worker and runs where the thread would
//    otherwise park, once the current job returns (so a serial queue made runnable by a handler
//    drains on the handler's thread).
//  - Unhurried work (Urgency::Unhurried: work that only finishes what is done already, such as
//    send completions) wakes no one while work flows: the next worker that is awake with nothing
//    else to do runs it before it polls or parks, and it gets a runner of its own once it has
//    waited `unhurriedDelay`. On a quiet pool (no worker awake for that long) it is ordinary work.
//  - A worker that runs out of work spins for up to `spinTime` (one at a time) and takes what
//    comes meanwhile without a wake-up; what another worker would keep goes to it instead. The
//    poller spins too, looking for events without blocking, before it waits in the kernel. No one
//    spins while the processors are contended (ProcessorContention): a spinner kept off its
//    processor notices its event later than a blocked thread that the kernel wakes for it.
// What a worker keeps, and the jobs it took but has not started, go to others as soon as it
// blocks in a wait of the dispatch layer (Blocking, used by Group), and otherwise once it has
// been held up for about `handOffDelay` (a monitor looks at that pace while work flows); work
// that waits a whole look without any worker taking an item wakes an idle worker. So a long or
// blocking job holds up neither the next event nor its own follow-ups for longer than that.
// Worker threads block every signal, so signals reach only the threads that expect them (see
// SignalSource).
//
// A thread that cannot be started is not the submitter's problem: the job waits for a worker
// that exists (a poll in progress is interrupted for it), and only a pool without any worker at
// all ends the process (platform/base/Fatal.h).
//
//   WorkerPool& pool = WorkerPool::shared();
//   pool.submit([] { ... });
//   pool.submit([] { completeSends(); }, Urgency::Unhurried);
//
// Thread safety: every member may be called from any thread. The shared pool lives until the
// process ends and is never destroyed; private pools (tests) join their threads on destruction
// and carry no poller.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/dispatch/Job.h"
#include "platform/dispatch/internal/ProcessorContention.h"
#include "platform/thread/Mutex.h"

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
        std::chrono::microseconds unhurriedDelay{1000};
        // The machine's runnable threads, for the contention rule; empty: the kernel's count.
        ProcessorContention::RunnableThreads runnableThreads;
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

    void submit(JobPtr job, Urgency urgency = Urgency::Normal);
    template <typename Work>
    // clang-format off
    requires(std::invocable<std::decay_t<Work>&> && !std::is_same_v<std::decay_t<Work>, JobPtr>)
    void submit(Work&& work, Urgency urgency = Urgency::Normal) {
        // clang-format on
        submit(makeJob(std::forward<Work>(work)), urgency);
    }

    // Set once, on the shared pool. interrupt() makes a blocking poll in progress return soon.
    void setPoller(Poll poll, std::function<void()> interrupt);

    // While it lives, the calling thread, if it is a worker, blocks in a wait of the dispatch
    // layer: what it kept or took goes to others, and it does not count as awake.
    class Blocking {
    public:
        Blocking();
        ~Blocking();
        Blocking(const Blocking&) = delete;
        Blocking& operator=(const Blocking&) = delete;

    private:
        WorkerPool* pool_;
    };

    std::size_t threadCount() const;
    std::size_t idleCount() const;

private:
    // One thread's record. The pool's mutex guards every field but the batch and the job count.
    struct Worker {
        std::thread thread;
        std::condition_variable wake;
        bool woken = false;
        pid_t tid = 0;
        bool inJob = false;
        // Jobs, or the vacant poll, that no one was woken for because this worker takes them itself.
        std::size_t kept = 0;
        std::uint64_t keptSince = 0;  // the monitor's tick when the oldest of them was kept
        // Jobs taken with one look at the list, run one after another; taken back by others when
        // this worker is held up.
        thread::Mutex batchMutex;
        JobList batch GUARDED_BY(batchMutex);
        std::atomic<std::uint64_t> jobsStarted{0};
        std::uint64_t jobsStartedSeen = 0;  // the monitor's last look at jobsStarted, and its tick
        std::uint64_t jobsStartedSeenTick = 0;
    };
    using WorkerList = std::list<Worker>;

    // Makes sure one more worker comes for a job or for the vacant poller role. Returns true
    // when that is the spinning worker, to be signalled (best once the lock is free).
    bool provideRunnerLocked(bool forPoller) REQUIRES(mutex_);
    // Runners for the jobs that outnumber the awake workers.
    bool provideUncoveredLocked() REQUIRES(mutex_);
    std::size_t uncoveredLocked() const REQUIRES(mutex_);
    // Whether no worker has been awake for the unhurried delay.
    bool quietLocked() const REQUIRES(mutex_);
    // Lets `self` keep `count` more items; false when they should be handed on at once instead.
    bool keepLocked(Worker& self, std::size_t count) REQUIRES(mutex_);
    // Hands `count` of what `self` kept to other workers; true when the spinner is to be signalled.
    bool handOffLocked(Worker& self, std::size_t count) REQUIRES(mutex_);
    // `self` took `count` items: what it kept beyond the one it may carry into its next job goes on.
    bool settleKeptLocked(Worker& self, std::size_t count, bool mayCarry) REQUIRES(mutex_);
    // The jobs `worker` took but has not started go back to the front of the list, with runners.
    bool takeBackBatchLocked(Worker& worker) REQUIRES(mutex_);
    // A worker stops being awake (it parks, or blocks in a poll or a wait), or becomes awake again.
    void fallAsleepLocked() REQUIRES(mutex_);
    void wakeUpLocked() REQUIRES(mutex_) { ++awake_; }
    bool startWorkerLocked() REQUIRES(mutex_);
    bool ensureMonitorLocked() REQUIRES(mutex_);
    void nudgeMonitorLocked() REQUIRES(mutex_);
    void runWorker(WorkerList::iterator self);
    // Takes the next jobs for `self` into its batch: from the list, or the unhurried ones.
    void takeBatchLocked(Worker& self, bool onlyOne) REQUIRES(mutex_);
    static void runBatch(Worker& self);
    // Polls until a poll delivered work (or work was left to the spinning poller, or the poll was
    // interrupted for work no one else can take, or unhurried work waits), then leaves the role
    // vacant; returns with the lock held. A poller that may spin looks without blocking for up to
    // spinTime first.
    void pollLocked(Worker& self, bool spin) REQUIRES(mutex_);
    // Without the lock: waits up to spinTime for a submission to raise the spin signal above
    // `seen`.
    void spinForWork(std::uint64_t seen) const;
    bool maySpin() const;
    void raiseSpinSignal() { spinSignal_.fetch_add(1, std::memory_order_release); }
    void runMonitor();
    // Monitor: unhurried work that waited too long gets runners of its own.
    bool promoteUnhurriedLocked() REQUIRES(mutex_);
    // Monitor: wakes a worker for work that waited a whole look, and adds one when work has waited
    // a stall interval and every job is blocked.
    bool checkStallLocked() REQUIRES(mutex_);
    bool everyJobBlocked() REQUIRES(mutex_);
    // Workers in a job, less those blocked in a wait of the dispatch layer.
    std::size_t awakeInJobsLocked() const REQUIRES(mutex_);
    // The jobs workers keep for themselves, the vacant poll among them when one keeps it.
    std::size_t keptLocked() const REQUIRES(mutex_);
    bool starvingLocked() const REQUIRES(mutex_) { return (!jobs_.empty() || pollerNeeded_) && idle_.empty(); }

    const Limits limits_;
    const ProcessorContention contention_;
    mutable thread::Mutex mutex_;
    JobList jobs_ GUARDED_BY(mutex_);
    JobList unhurried_ GUARDED_BY(mutex_);
    std::uint64_t unhurriedSince_ GUARDED_BY(mutex_) = 0;  // the tick the oldest of them came
    Worker* spinner_ GUARDED_BY(mutex_) = nullptr;         // a spinning worker that nothing was left to yet
    std::atomic<std::uint64_t> spinSignal_{0};             // raised for each thing left to the spinner
    // Set once, before the poller role exists; called without the lock by the polling worker.
    Poll poll_;
    std::function<void()> interruptPoll_ GUARDED_BY(mutex_);
    bool pollerNeeded_ GUARDED_BY(mutex_) = false;     // the poller role is vacant
    bool polling_ GUARDED_BY(mutex_) = false;          // a worker is inside poll()
    bool pollInterrupted_ GUARDED_BY(mutex_) = false;  // work came that only the poller can take
    WorkerList workers_ GUARDED_BY(mutex_);
    std::vector<Worker*> idle_ GUARDED_BY(mutex_);  // most recently idle last, so the others age out
    // Workers that will look for work without a wake-up: not parked, not blocked in a poll or a
    // wait; and when the last of them fell asleep.
    std::size_t awake_ GUARDED_BY(mutex_) = 0;
    std::chrono::steady_clock::time_point lastAwake_ GUARDED_BY(mutex_) = std::chrono::steady_clock::time_point::min();
    std::size_t blockedInWaits_ GUARDED_BY(mutex_) = 0;  // workers inside a Blocking scope
    std::uint64_t taken_ GUARDED_BY(mutex_) = 0;         // items taken by workers, the stall check's mark
    bool stopping_ GUARDED_BY(mutex_) = false;
    // The monitor: it ticks while work is kept, waits or starves, and parks after a quiet spell.
    std::thread monitor_ GUARDED_BY(mutex_);
    std::condition_variable monitorWake_;
    bool monitorParked_ GUARDED_BY(mutex_) = false;
    bool monitorNudged_ GUARDED_BY(mutex_) = false;
    std::uint64_t tick_ GUARDED_BY(mutex_) = 0;
    struct StallWatch {
        std::chrono::steady_clock::time_point since;
        std::uint64_t taken;
    };
    // Since when work has waited, and the progress mark.
    std::optional<StallWatch> stallWatch_ GUARDED_BY(mutex_);

    // The worker running on this thread, if it is one, and its pool.
    static thread_local WorkerPool* currentPool_;
    static thread_local Worker* currentWorker_;
};

}  // namespace platform::dispatch
