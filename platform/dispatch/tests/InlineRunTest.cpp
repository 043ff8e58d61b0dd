// The paths where work runs on the thread that made it runnable (a handler run by the poll that
// found its event, a serial queue drained by the handler that filled it) keep every rule callers
// rely on: order, one item at a time, waits that wait, cancellation; also under load.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/dispatch/DataSource.h"
#include "platform/dispatch/DescriptorSource.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/tests/CancelAndWait.h"
#include "testing/EventCounter.h"
#include "testing/Pipe.h"
#include "testing/SocketPair.h"

namespace platform::dispatch {
namespace {

using namespace testing;
using namespace zv::testing;
using namespace std::chrono_literals;

// Tells whether calls of one thing ever overlapped.
class OverlapCheck {
public:
    // Spans one call of the watched thing. fetch_add returns the count before it: the first call
    // gets 0, and a second that comes before the first has left gets 1 and sets the mark. The mark
    // is never cleared, so one look at the end covers the whole run.
    class Inside {
    public:
        explicit Inside(OverlapCheck& check) : check_(check) {
            if (check_.inside_.fetch_add(1) != 0)
                check_.overlapped_ = true;
        }
        ~Inside() { check_.inside_.fetch_sub(1); }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;

    private:
        OverlapCheck& check_;
    };
    bool overlapped() const { return overlapped_; }

private:
    std::atomic<int> inside_{0};
    std::atomic<bool> overlapped_{false};
};

// Machine load: threads that keep every processor busy while they live.
class BusyThreads {
public:
    explicit BusyThreads(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyThreads() {
        // Must come before the joins, since the threads spin until they see it.
        stop_ = true;
        for (auto& thread : threads_)
            thread.join();
    }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

private:
    // Declared before the threads, so it is initialised when the first of them reads it.
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

unsigned processors() {
    // hardware_concurrency may return 0 when the number is unknown; the floor of 2 also keeps
    // processors() / 2 at one thread or more.
    return std::max(2u, std::thread::hardware_concurrency());
}

TEST(InlineRunTest, SerialQueueFilledFromHandlersRunsItsItemsInOrderOneAtATime) {
    // Producers run as concurrent work, so each serial item is enqueued from a worker, which then
    // drains the queue itself; items also enqueue more items while the queue drains.
    auto producers = makeConcurrentQueue("producers");
    auto serial = makeSerialQueue("serial");
    constexpr int kProducers = 8;
    constexpr int kItems = 300;
    OverlapCheck overlap;
    // The outer vector has its full size from the start, and the inner ones grow without a lock
    // because only items of the serial queue touch them, one at a time.
    std::vector<std::vector<int>> seen(kProducers);
    EventCounter done;
    for (int p = 0; p < kProducers; ++p) {
        producers->async([&, p] {
            for (int i = 0; i < kItems; ++i) {
                serial->async([&, p, i] {
                    OverlapCheck::Inside inside(overlap);
                    seen[p].push_back(i);
                    if (i % 50 == 0) {
                        // Submitted from a running item of the same queue, so it has to wait for
                        // that item to return. Run on the spot, it would find the outer Inside
                        // still counted and mark an overlap.
                        serial->async([&] {
                            OverlapCheck::Inside nested(overlap);
                            done.Bump();
                        });
                    }
                    done.Bump();
                });
            }
        });
    }
    // Each producer adds 300 items plus 6 nested ones (i = 0, 50, ... 250), so 8 * 306 = 2448 in
    // all.
    constexpr int kExpected = kProducers * (kItems + kItems / 50);
    ASSERT_TRUE(done.WaitForAtLeast(kExpected));
    EXPECT_FALSE(overlap.overlapped());
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kItems));
        // Order is promised only among the items of one producer; those of different producers may
        // interleave freely.
        for (int i = 0; i < kItems; ++i)
            ASSERT_EQ(seen[p][i], i) << "producer " << p;
    }
}

TEST(InlineRunTest, AGroupWaitInAHandlerWaitsForTheWorkItMadeRunnable) {
    // The handler runs on the thread whose poll found the event, and the serial work it submits
    // would run there once it returns: the wait must hand it on instead of waiting for itself.
    Pipe pipe;
    auto serial = makeSerialQueue("after");
    auto source = DescriptorSource::createRead(pipe.read.get(), makeConcurrentQueue("reader"));
    std::atomic<int> ranBeforeWaitReturned{0};
    EventCounter handled;
    source->setEventHandler([&] {
        char buffer[16];
        while (::read(pipe.read.get(), buffer, sizeof buffer) > 0) {
        }
        // The group and the flag live on the handler's stack, and the items refer to both, so the
        // wait below also keeps them alive.
        Group group;
        std::atomic<bool> ran{false};
        for (int i = 0; i < 3; ++i) {
            group.enter();
            serial->async([&] {
                ran = true;
                group.leave();
            });
        }
        group.wait();
        // Each item sets ran before it leaves, so a wait that really waited finds it true.
        if (ran)
            ++ranBeforeWaitReturned;
        handled.Bump();
    });
    source->resume();
    for (int round = 1; round <= 20; ++round) {
        ASSERT_EQ(::write(pipe.write.get(), "x", 1), 1);
        // Waiting for each round before the next write keeps two bytes from being drained by one
        // call, which would leave fewer than 20 calls to count.
        ASSERT_TRUE(handled.WaitForAtLeast(round));
    }
    EXPECT_EQ(ranBeforeWaitReturned.load(), 20);
    // The handler refers to locals of this test, so it must be finished before they go.
    EXPECT_TRUE(cancelAndWait(source));
}

// One source of the cancellation stress: its handler notes a call that came after the cancel
// handler had run.
struct Watched {
    std::shared_ptr<Source> source;
    int writeEnd = -1;  // descriptor sources: the pipe end to write to
    std::shared_ptr<DataSource> data;
    // Set in the cancel handler and read at the start of each event handler, which may run on
    // different threads.
    std::atomic<bool> cancelHandlerRan{false};
    std::atomic<int> cancelHandlerCalls{0};
    std::atomic<bool> lateHandler{false};
    OverlapCheck overlap;
};

TEST(InlineRunTest, ACancelledSourceNeverRunsItsHandlerAfterItsCancelHandler) {
    BusyThreads load(processors() / 2);
    constexpr int kSources = 120;
    // One pipe for each even i, so 0 to 118 map to pipes 0 to 59. Declared before the sources'
    // records, so the descriptors are closed only after those are gone.
    std::vector<Pipe> pipes(kSources / 2);
    std::vector<std::unique_ptr<Watched>> watched;
    auto concurrent = makeConcurrentQueue("stress");
    EventCounter cancelled;
    for (int i = 0; i < kSources; ++i) {
        auto entry = std::make_unique<Watched>();
        Watched& w = *entry;
        // Because 3 and 2 share no factor, both kinds of source meet both kinds of queue: i = 0 is
        // a pipe on a serial queue, 1 data on the concurrent one, 2 a pipe on the concurrent one,
        // 3 data on a serial one.
        auto queue = i % 3 == 0 ? makeSerialQueue("stress-serial") : concurrent;
        if (i % 2 == 0) {
            Pipe& pipe = pipes[i / 2];
            int fd = pipe.read.get();
            w.source = DescriptorSource::createRead(fd, queue);
            w.writeEnd = pipe.write.get();
            // A plain pointer to the source, because a shared one held by its own handler would
            // keep the source alive in a cycle. The reference to w stays good when entry moves
            // into the vector, since only the unique_ptr moves.
            w.source->setEventHandler([&w, fd, self = w.source.get()] {
                OverlapCheck::Inside inside(w.overlap);
                if (w.cancelHandlerRan)
                    w.lateHandler = true;
                char buffer[64];
                while (::read(fd, buffer, sizeof buffer) > 0) {
                }
                // Makes some cancels come from inside the handler: a single write of three bytes
                // is enough, and so are 10 or 17 bytes gathered from several writes.
                if (self->data() % 7 == 3)
                    self->cancel();
            });
        } else {
            w.data = DataSource::createAdd(queue);
            w.source = w.data;
            w.source->setEventHandler([&w, self = w.source.get()] {
                OverlapCheck::Inside inside(w.overlap);
                if (w.cancelHandlerRan)
                    w.lateHandler = true;
                // The data source's counterpart: a value of 5 or 16 cancels. Round 4, for one,
                // merges 4 % 13 + 1 = 5.
                if (self->data() % 11 == 5)
                    self->cancel();
            });
        }
        w.source->setCancelHandler([&w, &cancelled] {
            w.cancelHandlerRan = true;
            ++w.cancelHandlerCalls;
            cancelled.Bump();
        });
        w.source->resume();
        watched.push_back(std::move(entry));
    }
    // Events come from threads of the test and from workers; cancels from both as well.
    auto poke = [&](Watched& w, int round) {
        if (w.data) {
            w.data->merge(static_cast<std::uintptr_t>(round % 13 + 1));
        } else {
            (void)!::write(w.writeEnd, "xyz", 1 + round % 3);
        }
    };
    std::atomic<int> pokesSubmitted{0};
    EventCounter pokesRun;
    std::vector<std::thread> pokers;
    for (int t = 0; t < 4; ++t) {
        pokers.emplace_back([&, t] {
            // Seeded with the thread's index, so each poker picks the same sources in every run;
            // only the interleaving differs.
            std::mt19937 random(static_cast<unsigned>(t));
            for (int round = 0; round < 3000; ++round) {
                Watched& w = *watched[random() % kSources];
                poke(w, round);
                // Rounds 0, 40, ... 2960 also poke from a worker: 75 for each thread, 300 in all.
                if (round % 40 == 0) {
                    ++pokesSubmitted;
                    concurrent->async([&w, round, &poke, &pokesRun] {
                        poke(w, round);
                        pokesRun.Bump();
                    });
                }
                // Pokes go on after this, so events keep arriving at sources that are being
                // cancelled or already are, which is the race under test.
                if (random() % 97 == 0)
                    w.source->cancel();
            }
        });
    }
    for (auto& poker : pokers)
        poker.join();
    // The total is final once the pokers are joined. The submitted items refer to poke and the
    // records, so they must have run before the test moves on.
    ASSERT_TRUE(pokesRun.WaitForAtLeast(pokesSubmitted.load()));
    // Covers the sources that no one has cancelled yet. Many are cancelled a second time here, and
    // the count checked below must still be exactly one.
    for (auto& w : watched)
        w->source->cancel();
    ASSERT_TRUE(cancelled.WaitForAtLeast(kSources));
    for (int i = 0; i < kSources; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(watched[i]->lateHandler);
        EXPECT_FALSE(watched[i]->overlap.overlapped());
        EXPECT_EQ(watched[i]->cancelHandlerCalls.load(), 1);
    }
}

// Two read sources bounce a counter over a socket pair; each handler checks that it sees the
// number after the one it wrote last.
struct Rally {
    SocketPair sockets;
    std::shared_ptr<DescriptorSource> left;
    std::shared_ptr<DescriptorSource> right;
    OverlapCheck leftOverlap;
    OverlapCheck rightOverlap;
    std::atomic<bool> outOfOrder{false};
    // Shared by both sides, as the handlers take turns on whatever threads run them.
    std::atomic<int> last{0};
    EventCounter* finished = nullptr;
    int rounds = 0;

    void bounce(int fd, OverlapCheck& overlap) {
        OverlapCheck::Inside inside(overlap);
        int value = 0;
        // Goes on until no whole number is left, so an answer that arrives while the handler still
        // runs is taken in the same call.
        while (::read(fd, &value, sizeof value) == sizeof value) {
            if (value != last.load() + 1)
                outOfOrder = true;
            // Stored before the write below: the other side may run as soon as the bytes arrive,
            // and it compares its number with this one.
            last = value;
            // The last number is not sent back, so the rally stops here and counts as finished
            // once.
            if (value >= rounds) {
                finished->Bump();
                return;
            }
            ++value;
            if (::write(fd, &value, sizeof value) != sizeof value)
                outOfOrder = true;
        }
    }
};

TEST(InlineRunTest, PingPongUnderLoadKeepsOrderAndOneHandlerAtATime) {
    BusyThreads load(processors());
    constexpr int kRallies = 8;
    constexpr int kRounds = 400;
    std::vector<std::unique_ptr<Rally>> rallies;
    EventCounter finished;
    for (int r = 0; r < kRallies; ++r) {
        auto rally = std::make_unique<Rally>();
        Rally& ref = *rally;
        ref.finished = &finished;
        ref.rounds = kRounds;
        auto queueFor = [r](const char* label) {
            // Even rallies use serial queues and odd ones concurrent queues. On the latter the
            // queue does not keep two handler calls apart, so the source itself has to.
            return r % 2 == 0 ? makeSerialQueue(label) : makeConcurrentQueue(label);
        };
        int a = ref.sockets.a.get();
        int b = ref.sockets.b.get();
        ref.left = DescriptorSource::createRead(a, queueFor("left"));
        ref.right = DescriptorSource::createRead(b, queueFor("right"));
        ref.left->setEventHandler([&ref, a] { ref.bounce(a, ref.leftOverlap); });
        ref.right->setEventHandler([&ref, b] { ref.bounce(b, ref.rightOverlap); });
        ref.left->resume();
        ref.right->resume();
        rallies.push_back(std::move(rally));
    }
    for (auto& rally : rallies) {
        int first = 1;
        // Written into the left socket, so the right source reads 1 and answers 2; the left side
        // reads the even numbers, the final 400 among them.
        ASSERT_EQ(::write(rally->sockets.a.get(), &first, sizeof first), static_cast<ssize_t>(sizeof first));
    }
    // The rallies need 8 * 400 = 3200 handovers while busy threads compete for each processor,
    // hence the long limit.
    ASSERT_TRUE(finished.WaitForAtLeast(kRallies, 120s));
    for (auto& rally : rallies) {
        EXPECT_FALSE(rally->outOfOrder);
        EXPECT_FALSE(rally->leftOverlap.overlapped());
        EXPECT_FALSE(rally->rightOverlap.overlapped());
        EXPECT_EQ(rally->last.load(), kRounds);
        // Both handlers use the rally and its sockets, so both sources must be done before the
        // rally is destroyed.
        EXPECT_TRUE(cancelAndWait(rally->left));
        EXPECT_TRUE(cancelAndWait(rally->right));
    }
}

}  // namespace
}  // namespace platform::dispatch
