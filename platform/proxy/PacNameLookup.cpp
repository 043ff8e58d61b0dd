// Each look-up on a detached thread of its own, meeting its waiter on a condition both share.
#include "platform/proxy/PacNameLookup.h"

#include <atomic>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "platform/proxy/PacNativeFunctions.h"
#include "platform/thread/Mutex.h"

namespace platform::proxy {

namespace {

std::atomic<int> s_inFlight{0};

}  // namespace

// Where a waiter and the look-ups it started meet: their answers, and the stop.
struct PacNameLookup::Meeting {
    struct Answer {
        bool done = false;
        std::optional<std::string> address;
    };

    platform::thread::Mutex mutex;
    std::condition_variable changed;
    bool stopped GUARDED_BY(mutex) = false;
};

PacNameLookup::PacNameLookup(PacLimits::Resolver resolver)
    : m_resolver(resolver ? std::move(resolver) : PacLimits::Resolver(&PacNativeFunctions::resolveIPv4)),
      m_meeting(std::make_shared<Meeting>()) {}

PacNameLookup::~PacNameLookup() {
    stop();
}

int PacNameLookup::inFlight() {
    return s_inFlight.load();
}

void PacNameLookup::stop() {
    {
        platform::thread::MutexLock lock(m_meeting->mutex);
        m_meeting->stopped = true;
    }
    m_meeting->changed.notify_all();
}

std::optional<std::string> PacNameLookup::resolveIPv4(const std::string& host,
                                                      std::chrono::steady_clock::time_point deadline) {
    if (host.empty() || host.find('\0') != std::string::npos || deadline <= std::chrono::steady_clock::now())
        return std::nullopt;
    {
        platform::thread::MutexLock lock(m_meeting->mutex);
        if (m_meeting->stopped)
            return std::nullopt;
    }
    if (s_inFlight.fetch_add(1) >= kMaxInFlight) {
        s_inFlight.fetch_sub(1);
        return std::nullopt;
    }
    // The answer is guarded by the meeting's mutex; the thread keeps both alive for itself.
    auto answer = std::make_shared<Meeting::Answer>();
    try {
        std::thread([meeting = m_meeting, answer, resolver = m_resolver, host] {
            std::optional<std::string> address;
            try {
                address = resolver(host);
            } catch (...) {
                // A look-up that cannot be made finds nothing.
            }
            {
                platform::thread::MutexLock lock(meeting->mutex);
                answer->address = std::move(address);
                answer->done = true;
            }
            meeting->changed.notify_all();
            s_inFlight.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        s_inFlight.fetch_sub(1);
        return std::nullopt;
    }
    platform::thread::MutexLock lock(m_meeting->mutex);
    m_meeting->changed.wait_until(lock.native(), deadline,
                                  [&]() REQUIRES(m_meeting->mutex) { return answer->done || m_meeting->stopped; });
    if (!answer->done)
        return std::nullopt;
    return answer->address;
}

}  // namespace platform::proxy
