/*
 * Checks the stream sink through real loggers: one line for each record, no flush before Flush is
 * called, whole lines from concurrent threads, and output to std::cout. TextOnly cuts a record
 * down to its text so that the stream's content can be compared directly.
 */
#include "sarvik/log/IoStreamSink.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "sarvik/log/DefaultFormatter.h"
#include "sarvik/log/Logger.h"

namespace {

using namespace sarvik::log;

// A formatter that writes only the text, so the lines are easy to check.
class TextOnly : public Formatter<char> {
public:
    // Reads the text as char without asking for the encoding, which fits the narrow records logged
    // here.
    void Format(const Message& message, LineBuffer<char>& buffer) const override {
        const auto text = message.GetTextStringView<char>();
        buffer.append(text.data(), text.data() + text.size());
    }
};

// A stream buffer that counts how often the stream is flushed.
class CountingBuffer : public std::stringbuf {
public:
    int syncs = 0;

protected:
    // Flushing an ostream ends up here, so the count tells flushes apart from plain writes.
    int sync() override {
        ++syncs;
        return std::stringbuf::sync();
    }
};

TEST(IoStreamSink, EachRecordIsOneLineAndFlushingIsLeftToFlush) {
    CountingBuffer buffer;
    std::ostream stream(&buffer);
    auto sink = std::make_shared<IoStreamSink<std::mutex, char>>(stream, std::make_unique<TextOnly>());
    EXPECT_EQ(sink->GetLevel(), Level::Trace);
    EXPECT_EQ(sink->GetName(), "");
    auto logger = CreateLogger("test", {sink});
    logger->Info({}, "first");
    logger->Info({}, "second");
    EXPECT_EQ(buffer.str(), "first\nsecond\n");
    // Ending the lines with std::endl would already have raised this count to 2.
    EXPECT_EQ(buffer.syncs, 0);
    sink->Flush();
    EXPECT_EQ(buffer.syncs, 1);
}

TEST(IoStreamSink, LinesOfConcurrentThreadsNeverInterleave) {
    std::ostringstream stream;
    auto sink = std::make_shared<IoStreamSink<std::mutex, char>>(stream, CreateDefaultFormatter<char>());
    auto logger = CreateLogger("test", {sink});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread fills its records with its own letter, 100 times: thread 2 writes c.
            for (int i = 0; i < 200; ++i)
                logger->Info({}, "<{}:{}:{}>", t, i, std::string(100, 'a' + t));
        });
    for (auto& thread : threads)
        thread.join();
    std::istringstream lines(stream.str());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_TRUE(line.ends_with(">")) << line;
        const auto open = line.find('<');
        ASSERT_NE(open, std::string::npos);
        // The line ends in the letters and ">", so size() - 2 is the last letter and the run of
        // 100 starts at size() - 101. A letter from another thread breaks the comparison, and a
        // second "<" means two records on one line.
        const char fill = line[line.size() - 2];
        EXPECT_EQ(line.substr(line.size() - 101, 100), std::string(100, fill)) << line;
        EXPECT_EQ(line.find('<', open + 1), std::string::npos) << line;
    }
    EXPECT_EQ(count, 800);
}

TEST(IoStreamSink, StdoutSinkWritesToStandardOutput) {
    std::ostringstream captured;
    auto* previous = std::cout.rdbuf(captured.rdbuf());
    {
        auto sink = CreateStdoutSinkMultibyte<std::mutex>(std::make_unique<TextOnly>());
        auto logger = CreateLogger("console", {sink});
        logger->Warn({}, "to the console");
    }
    // The old buffer must be back before captured is destroyed, or std::cout would keep a dangling
    // pointer.
    std::cout.rdbuf(previous);
    EXPECT_EQ(captured.str(), "to the console\n");
}

}  // namespace
