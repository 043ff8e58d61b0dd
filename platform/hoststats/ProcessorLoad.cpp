// The "cpu " line of proc/stat: user nice system idle iowait irq softirq, in clock ticks.
#include "platform/hoststats/ProcessorLoad.h"

#include "platform/hoststats/ProcText.h"
#include "platform/procfs/KeyValueText.h"

namespace platform::hoststats {

ProcessorLoad::ProcessorLoad(std::string root) : m_statPath(std::move(root) + "/proc/stat") {}

std::optional<ProcessorTicks> ProcessorLoad::read() const {
    // The summary line comes first in proc/stat, so a short buffer holds it however many
    // processors follow.
    char buffer[1024];
    const std::string_view text = readProcText(m_statPath.c_str(), buffer, sizeof buffer);
    const procfs::KeyValueText stat(text, procfs::KeyValueText::Separator::kBlank);
    std::int64_t ticks[7] = {};
    for (std::size_t field = 0; field < std::size(ticks); ++field) {
        // All seven fields are required; one missing or too large makes the whole reading absent
        // instead of giving a partial sum.
        const auto value = asFigure(stat.number("cpu", field));
        if (!value) {
            return std::nullopt;
        }
        ticks[field] = *value;
    }
    ProcessorTicks load;
    load.user = ticks[0];
    load.nice = ticks[1];
    // With system 50, irq 3 and softirq 2 this gives 55, so interrupt time is not lost from the
    // total.
    load.system = ticks[2] + ticks[5] + ticks[6];
    load.idle = ticks[3] + ticks[4];
    return load;
}

}  // namespace platform::hoststats
