// Speed of the dispatch layer against its peers, in one run:
//   - asynchronous calls per second on a concurrent queue, one and several submitters, against
//     asio::thread_pool's post;
//   - timer lateness (median and 99th percentile against the requested time);
//   - read-source wake-up latency through a pipe, against a bare epoll loop on its own thread,
//     with bytes back to back and after a pause in which the reader's threads park.
// Latencies are reported as counters in microseconds (median_us, p99_us).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <latch>
#include <semaphore>
#include <thread>
#include <vector>

#include "platform/dispatch/DescriptorSource.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TimerSource.h"
#include "testing/bench/PairedRuns.h"

namespace {

using namespace platform::dispatch;
using Clock = std::chrono::steady_clock;

// Times one dispatch library against two baselines with Google Benchmark. The call benchmarks
// submit a fixed batch and block on a latch until the whole batch has run, so a result covers
// submission and execution together. The latency benchmarks take one sample per iteration and pass
// the samples to a shared reporting step that turns them into counters. Both pipe readers go
// through one measuring template, which starts the reader, sends bytes, waits for each wake-up and
// stops the reader, so only the reader differs. main pairs the results by their registered names.
constexpr int kCallsPerBatch = 10000;
// The unpaused pipe cases run this many iterations, the timer and the paused cases a quarter of
// it, 500. main spells both numbers out in benchmark names, so a change here has to be made there
// too.
constexpr int kLatencySamples = 2000;

// Sorts the caller's vector in place and picks both figures by index: with 2000 samples elements
// 1000 and 1980, with 500 elements 250 and 495. Without samples it sets no counters, since there
// would be no element to index.
void reportLatencies(benchmark::State& state, std::vector<double>& microseconds) {
    if (microseconds.empty())
        return;
    std::sort(microseconds.begin(), microseconds.end());
    state.counters["median_us"] = microseconds[microseconds.size() / 2];
    state.counters["p99_us"] = microseconds[microseconds.size() * 99 / 100];
}

double microsecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// ---- calls ----

void BM_QueueAsync(benchmark::State& state) {
    // Static, so the queue is made once and the four-thread run has its submitters contend for the
    // same queue.
    static std::shared_ptr<Queue> queue = makeConcurrentQueue("bench");
    for (auto _ : state) {
        // Each submitter has its own latch on its stack. The tasks refer to it, so the iteration
        // must not end before the wait below.
        std::latch done(kCallsPerBatch);
        for (int i = 0; i < kCallsPerBatch; ++i)
            queue->async([&done] { done.count_down(); });
        done.wait();
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerBatch);
}
// Real time, because the calls run on other threads and the submitter's CPU time would leave that
// work out.
BENCHMARK(BM_QueueAsync)->Threads(1)->Threads(4)->UseRealTime();

void BM_QueueAsyncFunction(benchmark::State& state) {
    static std::shared_ptr<Queue> queue = makeConcurrentQueue("bench");
    for (auto _ : state) {
        std::latch done(kCallsPerBatch);
        for (int i = 0; i < kCallsPerBatch; ++i) {
            // A captureless lambda converts to a plain function pointer, so the latch travels as
            // the void pointer instead of in a closure.
            queue->asyncFunction(&done, [](void* latch) { static_cast<std::latch*>(latch)->count_down(); });
        }
        done.wait();
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerBatch);
}
BENCHMARK(BM_QueueAsyncFunction)->Threads(1)->Threads(4)->UseRealTime();

void BM_AsioThreadPoolPost(benchmark::State& state) {
    // hardware_concurrency may return 0 when the count is unknown; the pool then still gets two
    // threads.
    static asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
    for (auto _ : state) {
        std::latch done(kCallsPerBatch);
        for (int i = 0; i < kCallsPerBatch; ++i)
            asio::post(pool, [&done] { done.count_down(); });
        done.wait();
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerBatch);
}
BENCHMARK(BM_AsioThreadPoolPost)->Threads(1)->Threads(4)->UseRealTime();

// ---- timers ----

void BM_TimerLateness(benchmark::State& state) {
    auto timer = TimerSource::create(makeConcurrentQueue("timers"));
    std::binary_semaphore fired(0);
    std::atomic<std::int64_t> firedAt{0};
    // The time is stored before the release, so the loop that returns from acquire reads this
    // firing's time and not the one before.
    timer->setEventHandler([&] {
        firedAt = Deadline::clockNow(Deadline::Clock::Monotonic);
        fired.release();
    });
    timer->resume();
    std::vector<double> lateness;
    for (auto _ : state) {
        Deadline deadline = Deadline::fromNow(std::chrono::microseconds(500));
        timer->setTimer(deadline, kForever);
        fired.acquire();
        // Both values are monotonic nanoseconds. A handler that runs 62,000 ns after the deadline
        // gives a sample of 62.0 microseconds.
        lateness.push_back(static_cast<double>(firedAt - deadline.nanoseconds()) / 1000.0);
    }
    timer->cancel();
    reportLatencies(state, lateness);
}
BENCHMARK(BM_TimerLateness)->Iterations(kLatencySamples / 4)->UseRealTime();

// ---- wake-up through a pipe ----

struct PipeEnds {
    int read = -1;
    int write = -1;
    PipeEnds() {
        int fds[2];
        // Non-blocking, so a reader can drain the pipe until read fails with nothing left instead
        // of hanging on the empty pipe.
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~PipeEnds() {
        close(read);
        close(write);
    }
};

// One byte per iteration; the reader stamps the time it woke and lets the writer go on. With a
// pause, the writer waits that long before each byte, so the reader's threads have parked (the
// pool spins for a moment after work before it waits in the kernel).
template <typename StartReader, typename StopReader>
void measureWakeUps(benchmark::State& state, PipeEnds& pipe, StartReader start, StopReader stop,
                    std::chrono::microseconds pause) {
    std::atomic<Clock::time_point> wokeAt{};
    std::binary_semaphore woke(0);
    start([&] {
        // Stamped before the drain, so the time spent emptying the pipe does not count as latency.
        wokeAt = Clock::now();
        char byte;
        // The byte must be gone before the writer is released. A level-triggered poll would report
        // a leftover byte again and run this callback without a new write.
        while (read(pipe.read, &byte, 1) > 0) {
        }
        woke.release();
    });
    std::vector<double> latencies;
    for (auto _ : state) {
        if (pause.count() != 0)
            std::this_thread::sleep_for(pause);
        // Taken after the pause, so the sleep is not part of the sample.
        auto sentAt = Clock::now();
        if (write(pipe.write, "x", 1) != 1)
            state.SkipWithError("write failed");
        woke.acquire();
        latencies.push_back(microsecondsBetween(sentAt, wokeAt.load()));
    }
    // The callback refers to wokeAt and woke in this frame, so the reader is stopped before they
    // go out of scope.
    stop();
    reportLatencies(state, latencies);
}

constexpr std::chrono::microseconds kParked{2000};

void readSourceWakeUps(benchmark::State& state, std::chrono::microseconds pause) {
    PipeEnds pipe;
    // Lives outside the two lambdas because one creates the source and the other cancels it.
    std::shared_ptr<DescriptorSource> source;
    measureWakeUps(
        state, pipe,
        [&](std::function<void()> onReadable) {
            source = DescriptorSource::createRead(pipe.read, makeConcurrentQueue("wake"));
            source->setEventHandler(std::move(onReadable));
            source->resume();
        },
        [&] {
            std::binary_semaphore cancelled(0);
            source->setCancelHandler([&] { cancelled.release(); });
            source->cancel();
            // Waits for the cancel handler, so the pipe's descriptor is not closed before the
            // source has reported its cancellation.
            cancelled.acquire();
        },
        pause);
}

void BM_ReadSourceWakeUp(benchmark::State& state) {
    readSourceWakeUps(state, {});
}
BENCHMARK(BM_ReadSourceWakeUp)->Iterations(kLatencySamples)->UseRealTime();

void BM_ReadSourceWakeUpAfterPark(benchmark::State& state) {
    readSourceWakeUps(state, kParked);
}
BENCHMARK(BM_ReadSourceWakeUpAfterPark)->Iterations(kLatencySamples / 4)->UseRealTime();

void bareEpollWakeUps(benchmark::State& state, std::chrono::microseconds pause) {
    PipeEnds pipe;
    PipeEnds stopper;
    std::thread loop;
    measureWakeUps(
        state, pipe,
        [&](std::function<void()> onReadable) {
            // The callback is copied into the thread because the parameter is gone once this
            // lambda returns; the pipes outlive the thread and are taken by reference.
            loop = std::thread([&, onReadable] {
                int epoll = epoll_create1(EPOLL_CLOEXEC);
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.fd = pipe.read;
                epoll_ctl(epoll, EPOLL_CTL_ADD, pipe.read, &event);
                // epoll_ctl copies the event, so the same struct can be refilled for the second
                // descriptor.
                event.data.fd = stopper.read;
                epoll_ctl(epoll, EPOLL_CTL_ADD, stopper.read, &event);
                for (;;) {
                    epoll_event ready{};
                    // With no timeout, a result other than 1 is an error such as an interrupting
                    // signal, and the wait is tried again.
                    if (epoll_wait(epoll, &ready, 1, -1) != 1)
                        continue;
                    if (ready.data.fd == stopper.read)
                        break;
                    onReadable();
                }
                close(epoll);
            });
        },
        [&] {
            // The byte brings the loop out of epoll_wait, and the join keeps both pipes open until
            // the thread has finished with them.
            if (write(stopper.write, "s", 1) == 1)
                loop.join();
        },
        pause);
}

void BM_BareEpollWakeUp(benchmark::State& state) {
    bareEpollWakeUps(state, {});
}
BENCHMARK(BM_BareEpollWakeUp)->Iterations(kLatencySamples)->UseRealTime();

void BM_BareEpollWakeUpAfterPark(benchmark::State& state) {
    bareEpollWakeUps(state, kParked);
}
BENCHMARK(BM_BareEpollWakeUpAfterPark)->Iterations(kLatencySamples / 4)->UseRealTime();

}  // namespace

// The strings must equal the names the registrations produce, suffixes included: Iterations(2000)
// with UseRealTime gives "/iterations:2000/real_time". The wake-up pairs compare the median_us
// counter instead of the run time, which for the paused cases would mostly be the pause.
int main(int argc, char** argv) {
    using zv::bench::AtMost;
    return zv::bench::RunPaired(
        argc, argv,
        {{"one submitter: async / asio post", "BM_QueueAsync/real_time/threads:1",
          "BM_AsioThreadPoolPost/real_time/threads:1", AtMost(1.0)},
         {"four submitters: async / asio post", "BM_QueueAsync/real_time/threads:4",
          "BM_AsioThreadPoolPost/real_time/threads:4", AtMost(1.0)},
         {"one submitter: asyncFunction / asio post", "BM_QueueAsyncFunction/real_time/threads:1",
          "BM_AsioThreadPoolPost/real_time/threads:1", AtMost(1.0)},
         {"four submitters: asyncFunction / asio post", "BM_QueueAsyncFunction/real_time/threads:4",
          "BM_AsioThreadPoolPost/real_time/threads:4", AtMost(1.0)},
         {"read wake-up, back to back / bare epoll (median)",
          "BM_ReadSourceWakeUp/iterations:2000/real_time",
          "BM_BareEpollWakeUp/iterations:2000/real_time",
          {},
          "median_us"},
         {"read wake-up after a pause / bare epoll (median)", "BM_ReadSourceWakeUpAfterPark/iterations:500/real_time",
          "BM_BareEpollWakeUpAfterPark/iterations:500/real_time", AtMost(1.5), "median_us"}});
}
