// The worker pool: one job list and one list of unhurried jobs under one mutex, idle workers
// parked on their own condition variable so that a submission wakes exactly one of them, a
// count of awake workers that decides whether a submission needs a wake-up at all, workers that
// keep what they made runnable and take several jobs per look, and a monitor that hands held-up
// work on in time, promotes unhurried work that waited too long and adds workers while every job
// is blocked.
#include "platform/dispatch/internal/WorkerPool.h"

#include <sys/prctl.h>

#include <algorithm>
#include <optional>

#include "platform/base/Fatal.h"
#include "platform/base/NoDestructor.h"
#include "platform/dispatch/SignalMask.h"
#include "platform/dispatch/internal/ThreadState.h"

namespace platform::dispatch {

using thread::MutexLock;

namespace {

// The monitor parks once nothing was kept, held up or waiting for this long.
constexpr std::chrono::milliseconds kQuietSpell{100};
// The most jobs a worker takes with one look at the list.
constexpr std::size_t kMostJobsPerLook = 16;

WorkerPool::Limits resolved(WorkerPool::Limits limits) {
    if (limits.softLimit == 0)
        limits.softLimit = std::max(2u, std::thread::hardware_concurrency());
    limits.hardLimit = std::max(limits.hardLimit, limits.softLimit);
    limits.handOffDelay = std::max(limits.handOffDelay, std::chrono::microseconds(1));
    limits.stallInterval = std::max(limits.stallInterval, std::chrono::microseconds(1));
    limits.unhurriedDelay = std::max(limits.unhurriedDelay, std::chrono::microseconds(1));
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

WorkerPool::WorkerPool(Limits limits) : limits_(resolved(std::move(limits))), contention_(limits_.runnableThreads) {}

WorkerPool::~WorkerPool() {
    MutexLock lock(mutex_);
    stopping_ = true;
    jobs_.spliceBack(unhurried_);  // runs before the workers end, like the rest
    for (Worker* worker : idle_) {
        worker->woken = true;
        wakeUpLocked();
        worker->wake.notify_one();
    }
    idle_.clear();
    monitorWake_.notify_all();
    // Workers finish what is queued before they end, and may start others meanwhile; their
    // records stay listed until the pool goes.
    for (;;) {
        auto running = std::find_if(workers_.begin(), workers_.end(),
                                    [](const Worker& worker) { return worker.thread.joinable(); });
        if (running == workers_.end())
            break;
        std::thread thread = std::move(running->thread);
        lock.unlock();
        thread.join();
        lock.lock();
    }
    std::thread monitor = std::move(monitor_);
    lock.unlock();
    if (monitor.joinable())
        monitor.join();
}

WorkerPool& WorkerPool::shared() {
    static base::NoDestructor<WorkerPool> pool(Limits{});
    return *pool;
}

void WorkerPool::submit(JobPtr job, Urgency urgency) {
    MutexLock lock(mutex_);
    if (urgency == Urgency::Unhurried && !stopping_ && !quietLocked() && ensureMonitorLocked()) {
        if (unhurried_.empty())
            unhurriedSince_ = tick_;
        unhurried_.pushBack(std::move(job));
        nudgeMonitorLocked();
        // A spinning worker has nothing else to do.
        if (spinner_ != nullptr) {
            spinner_ = nullptr;
            lock.unlock();
            raiseSpinSignal();
        }
        return;
    }
    jobs_.pushBack(std::move(job));
    if (t_pollingFor == this) {
        ++t_deliveredJobs;  // the poller finds runners once it delivered everything
        return;
    }
    if (currentPool_ == this && currentWorker_->inJob && keepLocked(*currentWorker_, 1))
        return;
    bool signalSpinner = false;
    if (spinner_ != nullptr || uncoveredLocked() != 0) {
        signalSpinner = provideRunnerLocked(false);
    } else {
        nudgeMonitorLocked();  // the awake workers come by; the monitor sees to one that is held up
    }
    if (signalSpinner) {
        lock.unlock();
        raiseSpinSignal();
    }
}

void WorkerPool::setPoller(Poll poll, std::function<void()> interrupt) {
    MutexLock lock(mutex_);
    poll_ = std::move(poll);
    interruptPoll_ = std::move(interrupt);
    pollerNeeded_ = true;
    if (provideRunnerLocked(true)) {
        lock.unlock();
        raiseSpinSignal();
    }
}

WorkerPool::Blocking::Blocking() : pool_(currentPool_) {
    if (pool_ == nullptr)
        return;
    bool signalSpinner = false;
    {
        MutexLock lock(pool_->mutex_);
        Worker& self = *currentWorker_;
        pool_->fallAsleepLocked();
        ++pool_->blockedInWaits_;
        signalSpinner |= pool_->takeBackBatchLocked(self);
        signalSpinner |= pool_->handOffLocked(self, self.kept);
        signalSpinner |= pool_->provideUncoveredLocked();
    }
    if (signalSpinner)
        pool_->raiseSpinSignal();
}

WorkerPool::Blocking::~Blocking() {
    if (pool_ == nullptr)
        return;
    MutexLock lock(pool_->mutex_);
    --pool_->blockedInWaits_;
    pool_->wakeUpLocked();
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
        wakeUpLocked();
        // Notified under the lock: once the lock is released the worker may run, idle out and
        // retire, taking its condition variable with it.
        worker->wake.notify_one();
        return false;
    }
    // The thread in the poller is not counted against the soft limit, and the role is filled at
    // once: events must not wait for the stall monitor.
    std::size_t limit = forPoller ? limits_.hardLimit : limits_.softLimit + (poll_ ? 1 : 0);
    if (workers_.size() < limit) {
        if (startWorkerLocked())
            return false;
        // No thread to be had now: the job waits for a worker that exists, and the monitor tries
        // again. A worker waiting for events is the one that may be free soonest.
        if (workers_.empty())
            base::fatalFailure("dispatch", "cannot start a worker thread, and the pool has none");
        if (polling_ && !pollInterrupted_ && interruptPoll_) {
            pollInterrupted_ = true;
            interruptPoll_();
        }
    }
    nudgeMonitorLocked();
    return false;
}

std::size_t WorkerPool::uncoveredLocked() const {
    // Each awake worker takes one more job once it is done with what it runs (the vacant poll has
    // runners of its own).
    return jobs_.size() > awake_ ? jobs_.size() - awake_ : 0;
}

bool WorkerPool::provideUncoveredLocked() {
    bool signalSpinner = false;
    for (std::size_t lacking = uncoveredLocked(); lacking != 0; --lacking) {
        signalSpinner |= provideRunnerLocked(false);
    }
    return signalSpinner;
}

bool WorkerPool::quietLocked() const {
    return awake_ == 0 && lastAwake_ <= std::chrono::steady_clock::now() - limits_.unhurriedDelay;
}

void WorkerPool::fallAsleepLocked() {
    if (--awake_ == 0)
        lastAwake_ = std::chrono::steady_clock::now();
}

bool WorkerPool::keepLocked(Worker& self, std::size_t count) {
    // A spinning worker takes it at no cost and at once; without a monitor (or once it has
    // stopped) nothing would bound the wait.
    if (spinner_ != nullptr || stopping_ || !ensureMonitorLocked())
        return false;
    if (self.kept == 0)
        self.keptSince = tick_;
    self.kept += count;
    nudgeMonitorLocked();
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

bool WorkerPool::settleKeptLocked(Worker& self, std::size_t count, bool mayCarry) {
    if (self.kept == 0)
        return false;
    // What it takes now stands for as many of them; others took some meanwhile.
    std::size_t kept = self.kept - std::min(self.kept, count);
    kept = std::min(kept, jobs_.size() + (pollerNeeded_ ? 1 : 0));
    self.kept = kept;
    std::size_t carried = mayCarry ? 1 : 0;
    if (kept <= carried)
        return false;
    return handOffLocked(self, kept - carried);
}

bool WorkerPool::takeBackBatchLocked(Worker& worker) {
    std::size_t count = 0;
    {
        MutexLock batchLock(worker.batchMutex);
        count = worker.batch.size();
        jobs_.spliceFront(worker.batch);
    }
    bool signalSpinner = false;
    for (std::size_t i = 0; i < count; ++i)
        signalSpinner |= provideRunnerLocked(false);
    return signalSpinner;
}

bool WorkerPool::startWorkerLocked() {
    auto worker = workers_.emplace(workers_.end());
    std::optional<std::thread> thread = startThreadWithSignalsBlocked([this, worker] { runWorker(worker); });
    if (!thread) {
        workers_.erase(worker);
        return false;
    }
    worker->thread = std::move(*thread);
    wakeUpLocked();
    return true;
}

bool WorkerPool::ensureMonitorLocked() {
    if (monitor_.joinable())
        return true;
    if (stopping_)
        return false;
    std::optional<std::thread> thread = startThreadWithSignalsBlocked([this] { runMonitor(); });
    if (!thread)
        return false;
    monitor_ = std::move(*thread);
    return true;
}

void WorkerPool::nudgeMonitorLocked() {
    if (!ensureMonitorLocked())
        return;
    monitorNudged_ = true;
    if (monitorParked_)
        monitorWake_.notify_one();
}

std::size_t WorkerPool::threadCount() const {
    MutexLock lock(mutex_);
    return workers_.size();
}

std::size_t WorkerPool::idleCount() const {
    MutexLock lock(mutex_);
    return idle_.size();
}

void WorkerPool::runWorker(WorkerList::iterator self) {
    prctl(PR_SET_TIMERSLACK, 1UL);  // timers have no leeway: the poller's wake-ups must not batch
    Worker& me = *self;
    currentPool_ = this;
    currentWorker_ = &me;
    const pid_t tid = ThreadState::currentId();
    MutexLock lock(mutex_);
    me.tid = tid;
    bool mayKeepSpinning = false;  // a job ran since this worker last spun
    bool justPolled = false;       // this worker's first job comes before the poll it left
    for (;;) {
        // The vacant poll comes first, unless this worker just left it to run what it found, or it
        // kept jobs it made runnable: then those run first and the poll after them. Unhurried work,
        // when it is all there is, runs before the poll too.
        const bool onlyUnhurried = jobs_.empty() && !unhurried_.empty();
        const bool pollNow = pollerNeeded_ && !onlyUnhurried && (jobs_.empty() || (!justPolled && me.kept == 0));
        const bool firstAfterPoll = std::exchange(justPolled, false);
        if (pollNow) {
            pollerNeeded_ = false;
            ++taken_;
            bool signalSpinner = settleKeptLocked(me, 1, false);  // the poll may block without limit
            if (!jobs_.empty()) {
                // Jobs that counted on this worker find another: it takes no job while it polls.
                fallAsleepLocked();
                signalSpinner |= provideUncoveredLocked();
                wakeUpLocked();
            }
            if (signalSpinner)
                raiseSpinSignal();
            bool spin = mayKeepSpinning && spinner_ == nullptr && maySpin();
            mayKeepSpinning = false;
            pollLocked(me, spin);
            justPolled = true;
            continue;
        }
        if (!jobs_.empty() || !unhurried_.empty()) {
            takeBatchLocked(me, firstAfterPoll);
            me.inJob = true;
            lock.unlock();
            runBatch(me);
            lock.lock();
            me.inJob = false;
            mayKeepSpinning = true;
            continue;
        }
        me.kept = 0;  // others took what it kept
        if (stopping_) {
            fallAsleepLocked();
            return;
        }
        if (mayKeepSpinning && spinner_ == nullptr && maySpin()) {
            mayKeepSpinning = false;
            spinner_ = &me;
            std::uint64_t seen = spinSignal_.load(std::memory_order_relaxed);
            lock.unlock();
            spinForWork(seen);
            lock.lock();
            if (spinner_ == &me)
                spinner_ = nullptr;  // nothing was left to it
            continue;
        }
        idle_.push_back(&me);
        fallAsleepLocked();
        bool woken = me.wake.wait_for(lock.native(), limits_.idleTimeout, [&] { return me.woken; });
        if (woken) {
            me.woken = false;  // the one who woke it counted it awake
            continue;
        }
        idle_.erase(std::find(idle_.begin(), idle_.end(), &me));
        if (!jobs_.empty() || !unhurried_.empty() || pollerNeeded_) {
            wakeUpLocked();  // work came in as the wait timed out
            continue;
        }
        // Retiring: no one joins an idle worker, so its thread is detached and its record goes.
        // Only the lock, which the pool outlives, is touched after this.
        me.thread.detach();
        workers_.erase(self);
        return;
    }
}

void WorkerPool::takeBatchLocked(Worker& self, bool onlyOne) {
    std::size_t count = 0;
    bool fromJobs = !jobs_.empty();
    {
        MutexLock batchLock(self.batchMutex);
        if (fromJobs) {
            // Its share of what waits, so that the others woken for it find some too.
            const std::size_t share = jobs_.size() / std::max<std::size_t>(awake_, 1);
            count = onlyOne ? 1 : std::clamp<std::size_t>(share, 1, kMostJobsPerLook);
            self.batch.takeFront(jobs_, count);
        } else {
            // They only finish what is done: all of them go on this one thread.
            count = unhurried_.size();
            self.batch.takeFront(unhurried_, count);
        }
    }
    taken_ += count;
    // A hold-up counts from this batch, not from the job before it.
    self.jobsStartedSeen = self.jobsStarted.load(std::memory_order_relaxed);
    self.jobsStartedSeenTick = tick_;
    if (fromJobs && settleKeptLocked(self, count, true))
        raiseSpinSignal();
}

void WorkerPool::runBatch(Worker& self) {
    for (;;) {
        JobPtr job;
        {
            MutexLock batchLock(self.batchMutex);
            job = self.batch.popFront();
        }
        if (!job)
            return;
        self.jobsStarted.fetch_add(1, std::memory_order_relaxed);
        job->run();
        job.reset();  // what it captured goes before the next job starts
    }
}

void WorkerPool::pollLocked(Worker& self, bool spin) {
    polling_ = true;
    // While it spins, the poller is also the spinning worker: a submission is left to it.
    std::uint64_t seen = 0;
    auto deadline = std::chrono::steady_clock::now() + limits_.spinTime;
    if (spin) {
        spinner_ = &self;
        seen = spinSignal_.load(std::memory_order_relaxed);
    }
    t_deliveredJobs = 0;
    bool leftToIt = false;
    bool signalSpinner = false;
    for (;;) {
        const bool block = !spin;
        if (block) {
            // Unhurried work would wait for this poll's events: it runs first.
            if (!unhurried_.empty()) {
                leftToIt = true;
                break;
            }
            fallAsleepLocked();
            signalSpinner |= provideUncoveredLocked();  // work that counted on this worker
        }
        mutex_.unlock();
        if (std::exchange(signalSpinner, false))
            raiseSpinSignal();
        t_pollingFor = this;
        t_deliveredJobs = 0;
        if (!spin) {
            poll_(true);
        } else if (!contention_.contended()) {
            for (;;) {
                poll_(false);
                if (t_deliveredJobs != 0 || spinSignal_.load(std::memory_order_acquire) != seen)
                    break;
                if (!contention_.yieldProcessor(deadline))
                    break;
            }
        }
        t_pollingFor = nullptr;
        mutex_.lock();
        if (block)
            wakeUpLocked();
        if (spin) {
            spin = false;
            if (spinner_ == &self) {
                spinner_ = nullptr;
            } else {
                leftToIt = true;
            }
        }
        if (t_deliveredJobs != 0)
            break;
        if (leftToIt && (!jobs_.empty() || !unhurried_.empty()))
            break;
        leftToIt = false;
        // Interrupted for jobs that found no thread of their own: this worker runs them.
        if (std::exchange(pollInterrupted_, false) && !jobs_.empty())
            break;
    }
    polling_ = false;
    pollInterrupted_ = false;
    pollerNeeded_ = true;
    // This worker runs the first job it found (or was left) and then polls again; neither needs
    // anyone woken unless the job takes long. Every other job it delivered gets a runner where the
    // awake workers do not suffice.
    bool found = t_deliveredJobs != 0 || leftToIt;
    if (!found || !keepLocked(self, 2))
        signalSpinner |= provideRunnerLocked(true);
    signalSpinner |= provideUncoveredLocked();
    if (signalSpinner)
        raiseSpinSignal();
}

void WorkerPool::spinForWork(std::uint64_t seen) const {
    if (contention_.contended())
        return;
    auto deadline = std::chrono::steady_clock::now() + limits_.spinTime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (spinSignal_.load(std::memory_order_acquire) != seen)
                return;
            relaxCpu();
        }
        if (!contention_.yieldProcessor(deadline))
            return;
    }
}

bool WorkerPool::maySpin() const {
    return limits_.spinTime.count() > 0 && !contention_.seenContended();
}

void WorkerPool::runMonitor() {
    const auto period = std::min({limits_.handOffDelay, limits_.stallInterval, limits_.unhurriedDelay});
    auto ticksIn = [&](auto span) { return static_cast<std::uint64_t>(std::max<std::int64_t>(1, span / period)); };
    const std::uint64_t quietTicks = ticksIn(kQuietSpell);
    const std::uint64_t handOffTicks = ticksIn(limits_.handOffDelay);
    const std::uint64_t unhurriedTicks = ticksIn(limits_.unhurriedDelay);
    MutexLock lock(mutex_);
    std::uint64_t quiet = 0;
    while (!stopping_) {
        if (std::exchange(monitorNudged_, false))
            quiet = 0;
        if (quiet >= quietTicks && !starvingLocked() && jobs_.empty() && unhurried_.empty()) {
            monitorParked_ = true;
            monitorWake_.wait(lock.native(), [&]() REQUIRES(mutex_) { return stopping_ || monitorNudged_; });
            monitorParked_ = false;
            continue;
        }
        monitorWake_.wait_for(lock.native(), period, [&]() REQUIRES(mutex_) { return stopping_; });
        if (stopping_)
            return;
        ++tick_;
        bool anyKept = false;
        bool signalSpinner = false;
        for (Worker& worker : workers_) {
            if (worker.kept != 0) {
                anyKept = true;
                // Kept across a whole hand-off delay: the worker is held up in a long or blocking job.
                if (tick_ - worker.keptSince > handOffTicks) {
                    signalSpinner |= handOffLocked(worker, worker.kept);
                }
            }
            if (!worker.inJob)
                continue;
            // In one job for a whole hand-off delay: the jobs it took behind that one go to others.
            const std::uint64_t started = worker.jobsStarted.load(std::memory_order_relaxed);
            if (started != worker.jobsStartedSeen) {
                worker.jobsStartedSeen = started;
                worker.jobsStartedSeenTick = tick_;
            } else if (tick_ - worker.jobsStartedSeenTick > handOffTicks) {
                signalSpinner |= takeBackBatchLocked(worker);
            }
        }
        if (!unhurried_.empty() && tick_ - unhurriedSince_ >= unhurriedTicks) {
            signalSpinner |= promoteUnhurriedLocked();
        }
        signalSpinner |= checkStallLocked();
        if (signalSpinner)
            raiseSpinSignal();
        const bool busy = anyKept || starvingLocked() || !jobs_.empty() || !unhurried_.empty();
        quiet = busy ? 0 : quiet + 1;
    }
}

bool WorkerPool::promoteUnhurriedLocked() {
    const std::size_t count = unhurried_.size();
    jobs_.spliceBack(unhurried_);
    bool signalSpinner = false;
    for (std::size_t i = 0; i < count; ++i)
        signalSpinner |= provideRunnerLocked(false);
    return signalSpinner;
}

bool WorkerPool::checkStallLocked() {
    if (jobs_.empty() && !starvingLocked()) {
        stallWatch_.reset();
        return false;
    }
    auto now = std::chrono::steady_clock::now();
    if (!stallWatch_ || taken_ != stallWatch_->taken) {
        stallWatch_ = StallWatch{now, taken_};
        return false;
    }
    // Nothing was taken for a whole look. A worker that is awake outside a job (started, woken or
    // spinning) takes what waits soon: no one else is needed yet.
    if (awake_ > awakeInJobsLocked())
        return false;
    // Jobs that counted on awake workers that are all blocked get an idle worker.
    if (!idle_.empty()) {
        if (jobs_.empty())
            return false;  // only the vacant poll, which a worker in a job promised
        // Kept jobs go to others at the hand-off delay: a worker that reads as blocked here may only
        // be waking for this pool's lock on its way to run them.
        if (jobs_.size() <= keptLocked())
            return false;
        const bool blocked = everyJobBlocked();
        if (!blocked || idle_.empty() || jobs_.empty())
            return false;  // the lock was let go meanwhile
        stallWatch_ = StallWatch{now, taken_};
        return provideRunnerLocked(false);
    }
    if (now - stallWatch_->since < limits_.stallInterval)
        return false;
    stallWatch_ = StallWatch{now, taken_};
    if (workers_.size() >= limits_.hardLimit || !everyJobBlocked())
        return false;
    if (stopping_ || !starvingLocked() || workers_.size() >= limits_.hardLimit)
        return false;
    startWorkerLocked();
    return false;
}

std::size_t WorkerPool::keptLocked() const {
    std::size_t kept = 0;
    for (const Worker& worker : workers_)
        kept += worker.kept;
    return kept;
}

std::size_t WorkerPool::awakeInJobsLocked() const {
    std::size_t inJobs = 0;
    for (const Worker& worker : workers_)
        inJobs += worker.inJob ? 1 : 0;
    return inJobs - std::min(inJobs, blockedInWaits_);
}

bool WorkerPool::everyJobBlocked() {
    std::vector<pid_t> inJobs;
    for (const Worker& worker : workers_) {
        if (worker.inJob && worker.tid != 0)
            inJobs.push_back(worker.tid);
    }
    // The kernel's records are read without the lock: other workers go on meanwhile.
    mutex_.unlock();
    bool blocked = std::none_of(inJobs.begin(), inJobs.end(),
                                [](pid_t tid) { return ThreadState::of(tid) == ThreadState::Kind::Runnable; });
    mutex_.lock();
    return blocked;
}

}  // namespace platform::dispatch
