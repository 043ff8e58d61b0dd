// The lines one stream of a child process printed, kept until a reader takes them. Readers take
// the first line that suits them and leave every other line queued, so lines that come in an
// order other than the one the test awaits them in are all still there for later readers.
//
//   queue.Append("reply 1\nsent Su");         // the feeding thread, in chunks as they come
//   queue.Append("ccess\n");
//   queue.TakeFirst("sent ", 5s);             // "sent Success"
//   queue.Next(5s);                           // "reply 1"
//
// Thread-safe: one thread feeds it, any thread reads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zv::testing {

class LineQueue {
public:
    using Match = std::function<bool(std::string_view line)>;

    // Bytes as they came; every line end completes a line.
    void Append(std::string_view bytes);
    // No more bytes come; an unfinished last line counts as a line.
    void End();

    // The oldest line not yet taken, without its line end; nothing when none came in time or the
    // stream ended without one.
    std::optional<std::string> Next(std::chrono::nanoseconds timeout);
    // The oldest line that starts with `prefix`, taken out; the lines before it stay queued.
    std::optional<std::string> TakeFirst(std::string_view prefix, std::chrono::nanoseconds timeout);
    std::optional<std::string> TakeFirst(const Match& matches, std::chrono::nanoseconds timeout);

    // Everything appended so far, lines taken or not.
    std::string Text() const;
    bool Ended() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_lines;  // complete lines not taken yet, oldest first
    std::string m_partial;            // the start of a line whose end has not come yet
    std::string m_text;
    bool m_ended = false;
};

}  // namespace zv::testing
