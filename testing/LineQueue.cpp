/*
 * Cuts a byte stream into lines and hands them to waiting readers, all under one mutex. Appending
 * and ending both wake every reader, since each may be waiting for a different line. The takers
 * share one search loop that runs again after each wake-up.
 */
#include "testing/LineQueue.h"

#include <algorithm>

namespace zv::testing {

void LineQueue::Append(std::string_view bytes) {
    std::lock_guard lock(m_mutex);
    m_text.append(bytes);
    // "reply 1\nsent Su" queues "reply 1" and leaves "sent Su" as the partial line; a later
    // "ccess\n" completes it to "sent Success".
    for (auto end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
        m_partial.append(bytes.substr(0, end));
        m_lines.push_back(std::move(m_partial));
        m_partial.clear();
        bytes.remove_prefix(end + 1);
    }
    m_partial.append(bytes);
    m_changed.notify_all();
}

void LineQueue::End() {
    std::lock_guard lock(m_mutex);
    // A second call does nothing: PipeReader ends a queue at end of file and again in its
    // destructor.
    if (m_ended)
        return;
    if (!m_partial.empty())
        m_lines.push_back(std::move(m_partial));
    m_partial.clear();
    m_ended = true;
    m_changed.notify_all();
}

std::optional<std::string> LineQueue::Next(std::chrono::nanoseconds timeout) {
    return TakeFirst([](std::string_view) { return true; }, timeout);
}

std::optional<std::string> LineQueue::TakeFirst(std::string_view prefix, std::chrono::nanoseconds timeout) {
    return TakeFirst([prefix](std::string_view line) { return line.starts_with(prefix); }, timeout);
}

// The predicate runs with the mutex held, so it must not call back into this queue.
std::optional<std::string> LineQueue::TakeFirst(const Match& matches, std::chrono::nanoseconds timeout) {
    // Fixed once, so lines that arrive but do not match cannot prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    while (true) {
        const auto found =
            std::find_if(m_lines.begin(), m_lines.end(), [&](const std::string& line) { return matches(line); });
        if (found != m_lines.end()) {
            std::string line = std::move(*found);
            m_lines.erase(found);
            return line;
        }
        // Checked only after the search, so lines queued before the end can still be taken, and a
        // zero timeout still finds a line already there.
        if (m_ended || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        m_changed.wait_until(lock, deadline);
    }
}

std::string LineQueue::Text() const {
    std::lock_guard lock(m_mutex);
    return m_text;
}

bool LineQueue::Ended() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

}  // namespace zv::testing
