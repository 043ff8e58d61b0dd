// Reads the parent's ends of a child's output pipes on a thread of its own, into one line queue
// each, so a child never blocks on a full pipe whatever the test reads, and the test waits for
// lines with a deadline. Internal to ChildProcess.
//
// Owned by one ChildProcess; CatchUp may be called from any thread. The thread ends at
// destruction, which also ends every queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/LineQueue.h"
#include "testing/UniqueFd.h"

namespace zv::testing {

class PipeReader {
public:
    struct Stream {
        UniqueFd fd;  // made non-blocking here
        LineQueue* queue;
    };

    explicit PipeReader(std::vector<Stream> streams);
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Returns once every byte that was in the pipes when it was called is in the queues: after a
    // child has exited, all it printed. False when the reader did not get there in time.
    bool CatchUp(std::chrono::nanoseconds timeout);

private:
    void Run();
    void Wake() const;
    void DrainAll();

    std::vector<Stream> m_streams;
    UniqueFd m_wakeRead;
    UniqueFd m_wakeWrite;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_requested = 0;  // catch-up requests made
    std::uint64_t m_served = 0;     // requests whose bytes are all read
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace zv::testing
