#pragma once
// The processor load tick counters of the whole machine, as the platform's per-processor load
// record counts them (user, system, idle, nice), read from the kernel's "proc/stat" summary line,
// which already adds every processor's counters: system takes irq and softirq, idle takes iowait.
//
//   ProcessorLoad load;                     // or ProcessorLoad(fixtureRoot) in a test
//   if (auto ticks = load.read()) use(ticks->user, ticks->idle);
//
// The root folder is a constructor argument. A read allocates nothing. One caller at a time.
#include <cstdint>
#include <optional>
#include <string>

namespace platform::hoststats {

struct ProcessorTicks {
    std::int64_t user = 0;
    std::int64_t system = 0;
    std::int64_t idle = 0;
    std::int64_t nice = 0;
};

class ProcessorLoad {
public:
    explicit ProcessorLoad(std::string root = "/");

    // Absent when the file cannot be read or its summary line is not the kernel's.
    std::optional<ProcessorTicks> read() const;

private:
    std::string m_statPath;
};

}  // namespace platform::hoststats
