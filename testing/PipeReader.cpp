/*
 * One thread polls the output pipes together with a wake pipe and moves what it reads into each
 * stream's line queue. Other threads reach it by changing the counters or the stop flag under the
 * mutex and writing a byte to the wake pipe. Catch-up requests are numbered, and the thread
 * publishes the highest number it has served.
 */
#include "testing/PipeReader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "testing/Pipe.h"

namespace zv::testing {

PipeReader::PipeReader(std::vector<Stream> streams) : m_streams(std::move(streams)) {
    Pipe wake;
    m_wakeRead = std::move(wake.read);
    m_wakeWrite = std::move(wake.write);
    for (const Stream& stream : m_streams) {
        ::fcntl(stream.fd.get(), F_SETFL, ::fcntl(stream.fd.get(), F_GETFL) | O_NONBLOCK);
    }
    m_thread = std::thread([this] { Run(); });
}

PipeReader::~PipeReader() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    Wake();
    m_thread.join();
    // Safe to touch the streams here only because the thread has been joined.
    for (Stream& stream : m_streams)
        stream.queue->End();
}

bool PipeReader::CatchUp(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(m_mutex);
    // If four requests were made before, this one is number 5 and waits until the served count
    // reaches 5. One round of reading can serve several waiting requests.
    const std::uint64_t request = ++m_requested;
    Wake();
    return m_changed.wait_for(lock, timeout, [&] { return m_served >= request || m_stopping; });
}

void PipeReader::Wake() const {
    (void)!::write(m_wakeWrite.get(), "w", 1);  // a full wake pipe already wakes the thread
}

void PipeReader::Run() {
    while (true) {
        // Rebuilt each round, because a stream that has ended has no descriptor left to poll. The
        // wake pipe is always in it, so the thread can be stopped after all streams end.
        std::vector<pollfd> wanted{{m_wakeRead.get(), POLLIN, 0}};
        for (const Stream& stream : m_streams) {
            if (stream.fd)
                wanted.push_back({stream.fd.get(), POLLIN, 0});
        }
        if (::poll(wanted.data(), wanted.size(), -1) < 0 && errno != EINTR)
            return;
        char discard[64];
        // Emptied before the counter is read: a byte written later stays in the pipe and makes the
        // next poll return at once.
        while (::read(m_wakeRead.get(), discard, sizeof discard) > 0) {
        }
        std::uint64_t requested;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            // Taken before reading: a request made after this point wakes the thread again.
            requested = m_requested;
        }
        DrainAll();
        std::lock_guard lock(m_mutex);
        m_served = requested;
        m_changed.notify_all();
    }
}

void PipeReader::DrainAll() {
    for (Stream& stream : m_streams) {
        char buffer[4096];
        // Reads until the pipe is empty for now (EAGAIN), which is what lets a catch-up request
        // count as served. End of file or another error closes the stream and ends its queue.
        while (stream.fd) {
            const ssize_t got = ::read(stream.fd.get(), buffer, sizeof buffer);
            if (got > 0) {
                stream.queue->Append(std::string_view(buffer, static_cast<std::size_t>(got)));
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else if (got < 0 && errno == EAGAIN) {
                break;
            } else {
                stream.fd.reset();
                stream.queue->End();
            }
        }
    }
}

}  // namespace zv::testing
