// The application crash source over a folder of 10,000 crash reports of about 30 KiB each,
// against reading the same files bare in the same run (the limit): the looks of a new source (no
// seen list) that take every report, each look at most its bound of new reports from the folder,
// until all 10,000 are parsed; and a look that finds none new (the seen list holds them all).
//
// Goals: the looks that take all 10,000 reports within twice the bare reads of the same reports;
// a none-new look under 50 ms, the counter "look_ms" held against that of NoneNewGoal.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MacOSNative/macOS/AppEvents/AppCrashEvents.h"
#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "testing/bench/PairedRuns.h"
#include "testing/bench/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

// The first label in main spells this count out as text, so the two must change together.
constexpr int kReports = 10000;

// A text crash report like the platform's: header, the crashed thread, other threads, the
// register state and the list of code images.
std::string CrashReport(int number) {
    // Only the process name varies with the number: report 7 has "Foo7", while its path,
    // identifier and crash time are those of every other report.
    std::string text = "Process:               Foo" + std::to_string(number) +
                       " [4321]\n"
                       "Path:                  /Applications/Foo.app/Contents/MacOS/Foo\n"
                       "Identifier:            com.example.foo\n"
                       "Version:               1.2 (34)\n"
                       "Code Type:             X86-64 (Native)\n"
                       "Parent Process:        launchd [1]\n"
                       "User ID:               0\n\n"
                       "Date/Time:             2023-01-05 10:21:33.4567 +0100\n"
                       "OS Version:            macOS 12.6 (21G115)\n"
                       "Report Version:        12\n\n"
                       "Crashed Thread:        0  Dispatch queue: com.apple.main-thread\n\n"
                       "Exception Type:        EXC_BAD_ACCESS (SIGSEGV)\n\n"
                       "Thread 0 Crashed::  Dispatch queue: com.apple.main-thread\n";
    // The names cycle with frame % 4, so frame 5 names libsystem_pthread.dylib and frame 23
    // com.apple.AppKit, the one name of the four with no entry in the image list below.
    const char* images[] = {"libsystem_kernel.dylib", "libsystem_pthread.dylib", "com.example.foo", "com.apple.AppKit"};
    for (int frame = 0; frame < 24; ++frame) {
        text += std::to_string(frame) + "   " + images[frame % 4] + "        \t0x00007ff81a2b3c4d symbol_" +
                std::to_string(frame) + " + 10\n";
    }
    // Threads 1 to 29 with 12 frames each add 348 frame lines that differ only in the frame
    // number.
    for (int thread = 1; thread < 30; ++thread) {
        text += "\nThread " + std::to_string(thread) + ":\n";
        for (int frame = 0; frame < 12; ++frame) {
            text += std::to_string(frame) +
                    "   libsystem_kernel.dylib        \t0x00007ff81a2b0a1e __workq_kernreturn + 10\n";
        }
    }
    text += "\nThread 0 crashed with X86 Thread State (64-bit):\n  rax: 0x0000000000000000  rbx: 0x0000000000000010\n";
    text += "\nBinary Images:\n";
    text +=
        "       0x10a2b3000 -        0x10a2c4fff +com.example.foo (1.2 - 34) <ABCDEF01-2345-6789-ABCD-EF0123456789> "
        "/Applications/Foo.app/Contents/MacOS/Foo\n";
    // The two system images named in the crashed thread's frames are listed after these 110
    // entries, so a search for them from the top of the list passes every one of these first.
    for (int image = 0; image < 110; ++image) {
        text += "    0x7ff81a2b0000 -     0x7ff81a2e8fff libsystem_" + std::to_string(image) +
                ".dylib (8020.141.5) <11111111-2222-3333-4444-555555555555> /usr/lib/system/libsystem_" +
                std::to_string(image) + ".dylib\n";
    }
    text +=
        "    0x7ff81a2b0000 -     0x7ff81a2e8fff libsystem_kernel.dylib (8020.141.5) <1111> /usr/lib/system/k.dylib\n";
    text +=
        "    0x7ff81a2b0000 -     0x7ff81a2e8fff libsystem_pthread.dylib (486.100.11) <2222> /usr/lib/system/p.dylib\n";
    text +=
        "\nExternal Modification Summary:\n  Calls made by other processes targeting this process:\n    task_for_pid: "
        "0\n";
    return text;
}

// The fixture folder, made once for the whole run and removed at its end.
class Fixture {
public:
    // The first call writes all the files. Each benchmark makes its first call before its timed
    // loop or while the timer is paused, so that cost stays out of the results; keep it so when
    // adding one.
    static Fixture& shared() {
        static Fixture fixture;
        return fixture;
    }
    const std::string& reports() const { return m_reports; }
    const std::string& cache() const { return m_cache; }
    const std::string& passwd() const { return m_passwd; }
    // Size of the generated texts together, from which both byte rates are worked out.
    std::size_t bytes() const { return m_bytes; }

private:
    Fixture() {
        m_reports = m_root + "/DiagnosticReports";
        m_cache = m_root + "/cache";
        m_passwd = m_root + "/passwd";
        fs::create_directories(m_reports);
        fs::create_directories(m_cache);
        // The single account has id 0, the same as the "User ID" line of every generated report.
        std::ofstream(m_passwd) << "root:x:0:0:root:/root:/bin/sh\n";
        for (int number = 0; number < kReports; ++number) {
            const std::string text = CrashReport(number);
            m_bytes += text.size();
            // Binary mode keeps the file's size equal to the text.size() counted above. The
            // temporary stream closes at the end of the statement, so these files are open one at
            // a time.
            std::ofstream(m_reports + "/Foo_" + std::to_string(number) + ".crash", std::ios::binary) << text;
        }
    }

    // Must stay declared before m_root, whose initializer asks it for the path; members are
    // initialized in declaration order, before the constructor's body runs.
    zv::bench::ScratchFolder m_scratch{"report-scan-bench"};
    std::string m_root = m_scratch.path().string(), m_reports, m_cache, m_passwd;
    std::size_t m_bytes = 0;
};

// A host collects the module's log lines; this one drops them, as the system log is not measured.
void DropLogLine(std::uint32_t, const char*, const char*) {}

// Each call builds a new source over the same cache folder, so whatever an earlier source left
// there is still present unless the caller removes it.
std::shared_ptr<macosnative::AppCrashEvents> Source() {
    macosnative::Logger::shared().registerLogsWithCollector(&DropLogLine);
    const auto& fixture = Fixture::shared();
    return std::make_shared<macosnative::AppCrashEvents>(fixture.cache(),
                                                         std::make_shared<macosnative::CrashReportParser>(), 60,
                                                         std::vector<std::string>{fixture.reports()}, fixture.passwd());
}

void BareReads(benchmark::State& state) {
    const auto& fixture = Fixture::shared();
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        std::size_t total = 0;
        // Listing the folder is inside the timed part, so the base of the ratio covers finding the
        // files as well as reading them.
        for (const auto& entry : fs::directory_iterator(fixture.reports())) {
            // A file that cannot be opened gives a null pointer: the loop below skips it, and
            // unique_ptr does not call fclose on null.
            const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(entry.path().c_str(), "rb"), &std::fclose);
            for (std::size_t got; file && (got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0;) {
                total += got;
            }
        }
        // Keeps the optimizer from treating the count, and the work behind it, as unused.
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.bytes()));
}

void LookAllNew(benchmark::State& state) {
    std::size_t found = 0;
    std::size_t looks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The source has to exist first, as its cacheFileName names the two files to remove.
        // Removing them gives every iteration a start without a seen list; fs::remove only returns
        // false for a missing file, so the first iteration passes too.
        auto source = Source();
        fs::remove(fs::path(Fixture::shared().cache()) / source->cacheFileName);
        fs::remove(macosnative::CommonUtils::appendixOf(fs::path(Fixture::shared().cache()) / source->cacheFileName));
        state.ResumeTiming();
        found = 0;
        looks = 0;
        // Starting taken at 1 lets the first look happen. Looks of 4,000, 4,000 and 2,000 reports
        // would end the loop with looks at 3 and no empty look after them; a look that takes
        // nothing ends it early, and is counted as well.
        for (std::size_t taken = 1; taken != 0 && found < static_cast<std::size_t>(kReports); ++looks) {
            taken = source->collectNewCrashInfos().size();
            found += taken;
        }
    }
    // Both counts are reset in each iteration, so the counters show the last one; fewer than
    // 10,000 reports here means the looks ran dry.
    state.counters["reports"] = static_cast<double>(found);
    state.counters["looks"] = static_cast<double>(looks);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Fixture::shared().bytes()));
}

void LookNoneNew(benchmark::State& state) {
    const auto source = Source();
    // This look runs before the clock starts, so its work is not part of look_ms.
    source->collectNewCrashInfos();
    std::size_t found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        found = source->collectNewCrashInfos().size();
    }
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    // The count of the last look only; 0 shows that it found nothing new.
    state.counters["reports"] = static_cast<double>(found);
    // Milliseconds per look: 200 ms over 10 iterations gives 20, to be held against the 50 of
    // NoneNewGoal.
    state.counters["look_ms"] = spent.count() / static_cast<double>(state.iterations());
}

// Does no work and only carries the limit as a counter. The empty loop is still needed, as the
// library expects each benchmark to run its state to the end.
void NoneNewGoal(benchmark::State& state) {
    for (auto _ : state) {
    }
    state.counters["look_ms"] = 50;
}

BENCHMARK(BareReads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LookAllNew)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LookNoneNew)->Unit(benchmark::kMillisecond)->UseRealTime();
// Iterations(1) puts "/iterations:1" into the reported name, as UseRealTime puts "/real_time" into
// the others. The names in main must match these endings.
BENCHMARK(NoneNewGoal)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // The first pair compares run times: 900 ms of looks over 500 ms of bare reads is 1.8, within
    // 2.0. The second names the look_ms counter instead, where 20 over 50 is 0.4, within 1.0.
    return zv::bench::RunPaired(argc, argv,
                                {{"looks taking all 10,000 / bare reads", "LookAllNew/real_time", "BareReads/real_time",
                                  zv::bench::AtMost(2.0)},
                                 {"none-new look / 50 ms", "LookNoneNew/real_time", "NoneNewGoal/iterations:1",
                                  zv::bench::AtMost(1.0), "look_ms"}});
}
