#pragma once
// A sink that writes each record as one line to an output stream (the console sink of zuvand).
//
//   auto console = sarvik::log::CreateStdoutSinkMultibyte<std::mutex>(
//       sarvik::log::CreateDefaultFormatter<char>());
//   console->SetLevel(sarvik::log::Level::Info);
//   logger->AddSink(console);
//
// Records are rendered outside the mutex, in parallel; the mutex covers only writing the line
// and its newline, so lines of different threads never interleave. It never flushes on its own
// (Flush does, under the same mutex). The stream is not owned and must outlive the sink.

#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>

#include "sarvik/log/Formatter.h"
#include "sarvik/log/Sink.h"

namespace sarvik::log {

template <typename Mutex, typename Char>
class IoStreamSink final : public Sink {
public:
    IoStreamSink(std::basic_ostream<Char>& stream, std::unique_ptr<Formatter<Char>> formatter)
        : Sink(std::string()), m_stream(stream), m_formatter(std::move(formatter)) {}

    void Log(const Message& message) override {
        LineBuffer<Char> line;
        m_formatter->Format(message, line);
        line.push_back(static_cast<Char>('\n'));  // one insertion for the line and its end
        std::lock_guard lock(m_mutex);
        m_stream.write(line.data(), static_cast<std::streamsize>(line.size()));
    }

    void Flush() override {
        std::lock_guard lock(m_mutex);
        m_stream.flush();
    }

private:
    Mutex m_mutex;
    std::basic_ostream<Char>& m_stream;
    std::unique_ptr<Formatter<Char>> m_formatter;
};

template <typename Mutex>
std::shared_ptr<IoStreamSink<Mutex, char>> CreateStdoutSinkMultibyte(std::unique_ptr<Formatter<char>> formatter) {
    return std::make_shared<IoStreamSink<Mutex, char>>(std::cout, std::move(formatter));
}

}  // namespace sarvik::log
