/*
 * Serves counters from a cache that is refilled as a whole when the asked name is missing from it.
 * Asking for en0, en1 and en0 again reads the kernel twice: the second query uses the first read,
 * the third finds its entry gone.
 */
#include "MacOSNative/macOS/NetworkEvents/NetStatsUtils.h"

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {

NetStatsUtils::NetStatsUtils(platform::netconfig::InterfaceMib mib) : mib_(std::move(mib)) {}

void NetStatsUtils::refreshStatsCache() {
    // Cleared before the read, so a failed count or row leaves no old counters to be taken for new
    // ones.
    propCache_.clear();
    const auto count = mib_.interfaceCount();
    if (!count) {
        Logger::shared().logWith(Logger::error, "Error: Failed to get interface count");
        return;
    }
    // Rows are numbered from 1, hence the inclusive bound. A row that fails is skipped and the
    // others are still cached.
    for (std::uint32_t row = 1; row <= *count; ++row) {
        const auto data = mib_.row(row);
        if (!data) {
            Logger::shared().logWith(Logger::error,
                                     "Error: Failed to get interface data of row " + std::to_string(row));
            continue;
        }
        propCache_[data->name] = StatsProp{data->baudrate, data->baudrate, data->ibytes, data->obytes};
    }
}

std::optional<StatsProp> NetStatsUtils::getStatsProp(const std::string& bsdName) {
    auto found = propCache_.find(bsdName);
    if (found == propCache_.end()) {
        refreshStatsCache();
        found = propCache_.find(bsdName);
        if (found == propCache_.end()) {
            return std::nullopt;
        }
    }
    // Copied before the erase, which destroys the entry.
    const StatsProp prop = found->second;
    propCache_.erase(found);
    return prop;
}

}  // namespace macosnative
