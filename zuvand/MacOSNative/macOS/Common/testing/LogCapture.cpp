// The collector is a plain function, so the live capture is found through one process-wide
// slot. The slot's lock is held while a line is added, and the destructor empties the slot under
// it after the Logger has let go of the collector: a line in flight never reaches a capture that
// is gone.
#include "MacOSNative/macOS/Common/testing/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative::testing {
namespace {

struct LiveCapture {
    platform::thread::Mutex mutex;
    LogCapture* capture GUARDED_BY(mutex) = nullptr;
};

// Made on first use, so it is ready however early a capture or a log line comes.
LiveCapture& live() {
    static LiveCapture slot;
    return slot;
}

std::vector<std::string> textsOf(const std::vector<LogLine>& lines) {
    std::vector<std::string> texts;
    texts.reserve(lines.size());
    for (const auto& line : lines) {
        texts.push_back(line.text);
    }
    return texts;
}

// A line "Skipped x." at level 3 becomes "3 Skipped x.", so a test can compare level and text in
// one string.
std::vector<std::string> leveledOf(const std::vector<LogLine>& lines) {
    std::vector<std::string> texts;
    texts.reserve(lines.size());
    for (const auto& line : lines) {
        texts.push_back(std::to_string(line.level) + " " + line.text);
    }
    return texts;
}

}  // namespace

LogCapture::LogCapture() {
    {
        platform::thread::MutexLock lock(live().mutex);
        if (live().capture != nullptr) {
            ADD_FAILURE() << "a second LogCapture while one lives: the Logger has one collector";
        } else {
            // The slot is filled before the collector is registered; a line arriving in between
            // would otherwise find no capture and be lost.
            live().capture = this;
        }
    }
    Logger::shared().registerLogsWithCollector(&LogCapture::collect);
    // Drops what was collected since registering, so a test starts with no lines.
    clear();
}

LogCapture::~LogCapture() {
    // Done before the slot's lock is taken, since a collect() running on another thread needs that
    // lock to finish.
    Logger::shared().unregisterLogsCollector();
    platform::thread::MutexLock lock(live().mutex);
    // A capture that found the slot taken never owned it, and must leave the first one's pointer
    // in place.
    if (live().capture == this) {
        live().capture = nullptr;
    }
}

// The slot's lock is taken first and the capture's own m_mutex inside it, through add(); code that
// takes both must keep this order. A null subsystem or message becomes an empty string, as a
// std::string may not be built from null.
void LogCapture::collect(std::uint32_t level, const char* subsystem, const char* message) {
    platform::thread::MutexLock lock(live().mutex);
    if (live().capture != nullptr) {
        live().capture->add(LogLine{level, subsystem ? subsystem : "", message ? message : ""});
    }
}

void LogCapture::add(LogLine line) {
    {
        platform::thread::MutexLock lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    // Notified after m_mutex is released, so a woken waiter does not at once block on it.
    m_added.notify_all();
}

// Returns a copy, so callers go through the lines without holding the lock while logging goes on.
std::vector<LogLine> LogCapture::lines() const {
    platform::thread::MutexLock lock(m_mutex);
    return m_lines;
}

std::vector<std::string> LogCapture::texts() const {
    return textsOf(lines());
}

std::vector<std::string> LogCapture::atLevel(std::uint32_t level) const {
    std::vector<std::string> texts;
    for (const auto& line : lines()) {
        if (line.level == level) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

std::vector<std::string> LogCapture::leveled() const {
    return leveledOf(lines());
}

// The predicate runs on a copy with m_mutex free, so it may log or call this capture, unlike the
// one given to waitFor().
std::size_t LogCapture::countMatching(const std::function<bool(const LogLine&)>& matches) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), matches));
}

bool LogCapture::contains(std::string_view part) const {
    return countContaining(part) != 0;
}

std::size_t LogCapture::countContaining(std::string_view part) const {
    return countMatching([part](const LogLine& line) { return line.text.find(part) != std::string::npos; });
}

// Compares the whole text, where contains() accepts a part of it.
bool LogCapture::has(std::string_view text) const {
    return countOf(text) != 0;
}

bool LogCapture::has(std::uint32_t level, std::string_view text) const {
    return countMatching([&](const LogLine& line) { return line.level == level && line.text == text; }) != 0;
}

std::size_t LogCapture::countOf(std::string_view text) const {
    return countMatching([text](const LogLine& line) { return line.text == text; });
}

// Counting and emptying happen under one lock, so each line is in exactly one take() unless
// clear() drops it. m_removed must grow by the number of lines taken, or a waitFor() in progress
// would look at the wrong positions.
std::vector<LogLine> LogCapture::take() {
    platform::thread::MutexLock lock(m_mutex);
    m_removed += m_lines.size();
    return std::exchange(m_lines, {});
}

std::vector<std::string> LogCapture::takeTexts() {
    return textsOf(take());
}

std::vector<std::string> LogCapture::takeLeveled() {
    return leveledOf(take());
}

void LogCapture::clear() {
    platform::thread::MutexLock lock(m_mutex);
    m_removed += m_lines.size();
    m_lines.clear();
}

// Looks first at the lines already held, then at new ones as they come, and returns false when the
// bound passes without a match. `matches` runs with m_mutex held, so it must not log or call this
// capture, which would lock the mutex again.
bool LogCapture::waitFor(const std::function<bool(const LogLine&)>& matches, std::chrono::nanoseconds bound) const {
    platform::thread::MutexLock lock(m_mutex);
    std::size_t next = m_removed;  // the first line not looked at, counted over all lines kept
    const auto anyNew = [&]() REQUIRES(m_mutex) {
        // With 5 lines removed and 3 held, `next` goes from 5 to 8 over indexes 0 to 2. If clear()
        // then drops the 3, m_removed is 8 and the next line is at index 8 - 8 = 0. If 2 more come
        // and go unseen, m_removed is 10 and max() lifts `next` to 10; without it the unsigned
        // difference would wrap round.
        for (next = std::max(next, m_removed); next - m_removed < m_lines.size(); ++next) {
            if (matches(m_lines[next - m_removed])) {
                return true;
            }
        }
        return false;
    };
    return m_added.wait_for(lock.native(), bound, anyNew);
}

bool LogCapture::waitForText(std::string_view part, std::chrono::nanoseconds bound) const {
    return waitFor([part](const LogLine& line) { return line.text.find(part) != std::string::npos; }, bound);
}

}  // namespace macosnative::testing
