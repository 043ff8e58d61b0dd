// Records per second through the logging manager's file sink with rotation on, against spdlog's
// rotating file sink with the same size limit and file count, in the same run. Each run logs a
// fixed number of records from one or more threads into a fresh folder, stops the sink (which
// writes everything queued) and then counts the record lines in the files: a lost record shows
// as "lost" above 0.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "sarvik/config/MemoryStorage.h"
#include "sarvik/log/Logger.h"
#include "src/lib/tlmLogger/TlmLogMgr.h"
#include "testing/bench/PairedRuns.h"
#include "testing/bench/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 200000;
constexpr int kSizeLimitMiB = 1;
constexpr int kFileCount = 30;  // room for every record, so pruning loses none

// Lines in every file of the folder that contain the marker every record carries.
int64_t CountRecordLines(const std::string& folder) {
    int64_t lines = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line))
            lines += line.find("record #") != std::string::npos ? 1 : 0;
    }
    return lines;
}

// Logs kRecords records with `logOne`, shared out among `threads` threads; returns the seconds
// they took together with `finish`, which must write out everything logged.
template <typename LogOne, typename Finish>
double TimeRecords(int threads, LogOne logOne, Finish finish) {
    auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = t; i < kRecords; i += threads)
                logOne(i);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    finish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

class BenchLogMgr : public telemetry::TlmLogMgr {
public:
    explicit BenchLogMgr(telemetry::TlmLogMgrEnvironment environment) : TlmLogMgr(std::move(environment)) {}
};

void TlmFileSinkRotating(benchmark::State& state) {
    int threads = static_cast<int>(state.range(0));
    int64_t lost = 0;
    for (auto _ : state) {
        const zv::bench::ScratchFolder folder("logfile-bench");
        using sarvik::config::Key;
        using sarvik::config::Value;
        auto settings = sarvik::config::CreateMemoryStorage({{Key("Log/FolderName", '/'), Value(folder.path().c_str())},
                                                             {Key("Log/MaxFileSize", '/'), Value(kSizeLimitMiB)},
                                                             {Key("Log/MaxNumFiles", '/'), Value(kFileCount)},
                                                             {Key("SessionLog/Enabled", '/'), Value(false)}},
                                                            "Settings", {});
        telemetry::TlmLogMgrEnvironment environment;
        environment.serviceLogFolder = folder.path().string();
        auto manager = std::make_shared<BenchLogMgr>(environment);
        if (manager->Start(settings, nullptr, nullptr, "header\n", "closing\n", false) != TlmStatus::Success) {
            state.SkipWithError("the logging manager did not start");
            return;
        }
        auto logger = manager->CreateLogger("bench::tlm");
        double seconds = TimeRecords(
            threads,
            [&](int i) {
                logger->Info(sarvik::SourceLocation::Current(), "record #{} with a payload of {} bytes", i, 64);
            },
            [&] { manager->Stop(); });
        state.SetIterationTime(seconds);
        lost += kRecords - CountRecordLines(folder.path().string());
    }
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(kRecords) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["lost"] = static_cast<double>(lost);
}

void SpdlogRotating(benchmark::State& state) {
    int threads = static_cast<int>(state.range(0));
    int64_t lost = 0;
    for (auto _ : state) {
        const zv::bench::ScratchFolder folder("logfile-bench");
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (folder / "spdlog.txt").string(), static_cast<size_t>(kSizeLimitMiB) * 1048576, kFileCount);
        auto logger = std::make_shared<spdlog::logger>("bench::spdlog", sink);
        // The same fields as the manager's record line: time, level, thread, name, place, text.
        logger->set_pattern("%Y-%m-%d %H:%M:%S.%e%z %-5l 0x%05t [%n] [%s:%#] %v");
        double seconds = TimeRecords(
            threads,
            [&](int i) {
                logger->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info,
                            "record #{} with a payload of {} bytes", i, 64);
            },
            [&] { logger->flush(); });
        state.SetIterationTime(seconds);
        logger.reset();
        sink.reset();
        lost += kRecords - CountRecordLines(folder.path().string());
    }
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(kRecords) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["lost"] = static_cast<double>(lost);
}

}  // namespace

BENCHMARK(TlmFileSinkRotating)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SpdlogRotating)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    return zv::bench::RunPaired(
        argc, argv,
        {{"rotating files, 1 thread / spdlog", "TlmFileSinkRotating/1/iterations:3/manual_time",
          "SpdlogRotating/1/iterations:3/manual_time", zv::bench::AtLeast(1.0), "records/s"},
         {"rotating files, 4 threads / spdlog", "TlmFileSinkRotating/4/iterations:3/manual_time",
          "SpdlogRotating/4/iterations:3/manual_time", zv::bench::AtLeast(1.0), "records/s"}});
}
