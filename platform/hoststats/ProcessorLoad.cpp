// The "cpu " line of proc/stat: user nice system idle iowait irq softirq, in clock ticks.
#include "platform/hoststats/ProcessorLoad.h"

#include "platform/hoststats/ProcText.h"

namespace platform::hoststats {

ProcessorLoad::ProcessorLoad(std::string root) : m_statPath(std::move(root) + "/proc/stat") {}

std::optional<ProcessorTicks> ProcessorLoad::read() const {
    char buffer[1024];
    const std::string_view text = readProcText(m_statPath.c_str(), buffer, sizeof buffer);
    if (text.compare(0, 4, "cpu ") != 0) {
        return std::nullopt;
    }
    std::int64_t ticks[7] = {};
    std::size_t at = 4;
    for (std::int64_t& tick : ticks) {
        const auto value = nextNumber(text, at);
        if (!value) {
            return std::nullopt;
        }
        tick = *value;
    }
    ProcessorTicks load;
    load.user = ticks[0];
    load.nice = ticks[1];
    load.system = ticks[2] + ticks[5] + ticks[6];
    load.idle = ticks[3] + ticks[4];
    return load;
}

}  // namespace platform::hoststats
