/*
 * Copies each delivered Message into an owning RecordedMessage under a mutex, so tests can inspect
 * records after the logging call has returned. Readers get a copy of the list, and Texts is built
 * on such a copy.
 */
#pragma once
// A sink for tests that keeps a copy of every record it receives and counts its flushes.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "sarvik/log/Sink.h"

struct RecordedMessage {
    sarvik::log::Level level;
    std::string loggerName;
    std::string text;
    uint64_t size;
    bool terminated;  // a zero follows the text
    // The pointer is kept, not the characters, so the file and function strings must outlive the
    // recording.
    const char* file;
    uint32_t line;
    const char* function;
    uint64_t timestamp;
    uint64_t threadId;
};

class RecordingSink : public sarvik::log::Sink {
public:
    RecordingSink() : Sink("recording") {}

    void Log(const sarvik::log::Message& message) override {
        const auto text = message.GetTextStringView<char>();
        std::lock_guard lock(m_mutex);
        // Filling terminated reads the byte just past the view, so the message's buffer must reach
        // that far.
        m_messages.push_back({message.level, std::string(message.loggerName), std::string(text), message.size,
                              text.data()[text.size()] == '\0', message.location.File(), message.location.Line(),
                              message.location.Function(), message.timestamp, message.threadId});
    }
    void Flush() override { ++flushes; }

    std::vector<RecordedMessage> Messages() const {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& m : Messages())
            texts.push_back(m.text);
        return texts;
    }

    // Atomic because Flush counts without taking the mutex.
    std::atomic<int> flushes = 0;

private:
    mutable std::mutex m_mutex;
    std::vector<RecordedMessage> m_messages;
};
