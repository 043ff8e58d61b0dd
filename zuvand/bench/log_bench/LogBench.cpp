// Records per second through a Logger with the default record line, against spdlog's
// synchronous logger writing the same fields with the same pattern into the same kinds of
// sink: a sink that renders the line and discards it, and a stream sink on a file. Also the
// cost of a record below the logger's level. Each of ours takes at most spdlog's time.
//
//   build/zuvand/bench/log_bench/log_bench [--benchmark_min_time=0.2]
#include <benchmark/benchmark.h>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "sarvik/base/SourceLocation.h"
#include "sarvik/log/DefaultFormatter.h"
#include "sarvik/log/IoStreamSink.h"
#include "sarvik/log/Logger.h"
#include "testing/bench/PairedRuns.h"
#include "testing/bench/ScratchFolder.h"

namespace {

// The default record line of sarvik, in spdlog's pattern language.
constexpr const char* kSpdlogPattern = "%Y-%m-%d %H:%M:%S.%e%z %-5l 0x%t [%n] [%s:%#] %v";
// Both loggers use this name, so the name field costs the same on each side.
constexpr const char* kLoggerName = "telemetry::Bench";
// One string object serves both loggers, so no record pays for building its argument.
const std::string kClient = "vantleConnectorCompatHelper";

// Renders every record into a line and throws it away: formatting and delivery, no I/O.
class SarvikNullSink final : public sarvik::log::Sink {
public:
    SarvikNullSink() : Sink("null"), m_formatter(sarvik::log::CreateDefaultFormatter<char>()) {}
    // The buffer is local, so each record starts with an empty line and nothing is shared between
    // calls.
    void Log(const sarvik::log::Message& message) override {
        sarvik::log::LineBuffer<char> line;
        m_formatter->Format(message, line);
        // Makes the rendered line count as used, otherwise the optimizer could drop formatting
        // work whose result nobody reads.
        benchmark::DoNotOptimize(line.data());
    }

private:
    std::unique_ptr<sarvik::log::DefaultFormatter<char>> m_formatter;
};

// base_sink takes its mutex around sink_it_, so an uncontended lock is part of the time measured
// for spdlog.
class SpdlogNullSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t line;
        // formatter_ belongs to the base class and is replaced when MakeSpdlog sets the pattern.
        formatter_->format(message, line);
        benchmark::DoNotOptimize(line.data());
    }
    void flush_() override {}
};

// The changing number keeps records from being identical. With i = 1 the text is "client
// vantleConnectorCompatHelper sent 1 bytes on stream 0x5300000000000001". Keep the format and
// arguments equal to those in LogOneSpdlog.
void LogOneSarvik(sarvik::log::Logger& logger, int64_t i) {
    logger.Info(sarvik::SourceLocation::Current(), "client {} sent {} bytes on stream {:#x}", kClient, i,
                0x5300000000000001ull);
}

void LogOneSpdlog(spdlog::logger& logger, int64_t i) {
    // The location is passed by hand because the pattern prints file and line, which spdlog leaves
    // blank for a record without one.
    logger.log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info,
               "client {} sent {} bytes on stream {:#x}", kClient, i, 0x5300000000000001ull);
}

// The sink has to be in the logger before the pattern is set, because set_pattern hands a
// formatter to the sinks the logger holds at that moment.
std::shared_ptr<spdlog::logger> MakeSpdlog(std::shared_ptr<spdlog::sinks::sink> sink) {
    auto logger = std::make_shared<spdlog::logger>(kLoggerName, std::move(sink));
    logger->set_pattern(kSpdlogPattern, spdlog::pattern_time_type::local);
    // Lets the info records through and drops the debug records of the suppressed benchmark.
    logger->set_level(spdlog::level::info);
    // No record triggers a flush by its level, so the file benchmark flushes once, after its loop.
    logger->flush_on(spdlog::level::off);
    return logger;
}

// Call it after the timed loop, when the iteration count is final. One iteration logs one record,
// so items per second are records per second.
void SetItems(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
}

void BM_NullSink_sarvik(benchmark::State& state) {
    auto logger = sarvik::log::CreateLogger(kLoggerName, {std::make_shared<SarvikNullSink>()});
    int64_t i = 0;
    for (auto _ : state)
        LogOneSarvik(*logger, ++i);
    SetItems(state);
}

void BM_NullSink_spdlog(benchmark::State& state) {
    auto logger = MakeSpdlog(std::make_shared<SpdlogNullSink>());
    int64_t i = 0;
    for (auto _ : state)
        LogOneSpdlog(*logger, ++i);
    SetItems(state);
}

// The inner block closes the stream before the scratch folder's destructor runs. The file is
// declared before the sink that writes to it, so it also outlives that sink.
void BM_FileStream_sarvik(benchmark::State& state) {
    const zv::bench::ScratchFolder folder("log-bench");
    const auto path = folder / "sarvik.log";
    {
        // The library may call this function several times with growing iteration counts, and each
        // call starts with an empty file.
        std::ofstream file(path, std::ios::trunc);
        // std::mutex as the lock type matches spdlog's ostream_sink_mt, so both file sinks are the
        // locking kind.
        auto sink = std::make_shared<sarvik::log::IoStreamSink<std::mutex, char>>(
            file, sarvik::log::CreateDefaultFormatter<char>());
        auto logger = sarvik::log::CreateLogger(kLoggerName, {sink});
        int64_t i = 0;
        for (auto _ : state)
            LogOneSarvik(*logger, ++i);
        // Runs after the loop has stopped the clock, so writing out the remaining buffered data is
        // not timed, just as on the spdlog side.
        sink->Flush();
    }
    SetItems(state);
}

void BM_FileStream_spdlog(benchmark::State& state) {
    const zv::bench::ScratchFolder folder("log-bench");
    const auto path = folder / "spdlog.log";
    {
        std::ofstream file(path, std::ios::trunc);
        auto logger = MakeSpdlog(std::make_shared<spdlog::sinks::ostream_sink_mt>(file));
        int64_t i = 0;
        for (auto _ : state)
            LogOneSpdlog(*logger, ++i);
        logger->flush();
    }
    SetItems(state);
}

// No level is set here, so the benchmark relies on the logger's default leaving Debug out. The
// source location and the arguments are still evaluated for each call; what is saved is the work
// after the level check.
void BM_Suppressed_sarvik(benchmark::State& state) {
    auto logger = sarvik::log::CreateLogger(kLoggerName, {std::make_shared<SarvikNullSink>()});
    int64_t i = 0;
    for (auto _ : state)
        logger->Debug(sarvik::SourceLocation::Current(), "client {} sent {} bytes", kClient, ++i);
    SetItems(state);
}

void BM_Suppressed_spdlog(benchmark::State& state) {
    auto logger = MakeSpdlog(std::make_shared<SpdlogNullSink>());
    int64_t i = 0;
    // Debug lies below the info level set in MakeSpdlog, so spdlog returns before it formats
    // anything.
    for (auto _ : state)
        logger->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::debug, "client {} sent {} bytes",
                    kClient, ++i);
    SetItems(state);
}

// Registered without arguments or time options, so the names carry no suffix and main can use the
// bare function names.
BENCHMARK(BM_NullSink_sarvik);
BENCHMARK(BM_NullSink_spdlog);
BENCHMARK(BM_FileStream_sarvik);
BENCHMARK(BM_FileStream_spdlog);
BENCHMARK(BM_Suppressed_sarvik);
BENCHMARK(BM_Suppressed_spdlog);

}  // namespace

int main(int argc, char** argv) {
    // Each limit is on the ratio of the first time to the second: 90 ns against 100 ns gives 0.9
    // and meets it, while 110 ns gives 1.1 and does not.
    return zv::bench::RunPaired(
        argc, argv,
        {{"null sink / spdlog", "BM_NullSink_sarvik", "BM_NullSink_spdlog", zv::bench::AtMost(1.0)},
         {"file stream / spdlog", "BM_FileStream_sarvik", "BM_FileStream_spdlog", zv::bench::AtMost(1.0)},
         {"suppressed / spdlog", "BM_Suppressed_sarvik", "BM_Suppressed_spdlog", zv::bench::AtMost(1.0)}});
}
