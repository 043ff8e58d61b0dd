#pragma once
// Lists the launchd jobs loaded now: every account's domain and the system domain through
// launchctl, labels normalised (per-instance suffixes cut), each job's program from its running
// process, from the job-file index or, last, from launchctl, and the account it runs for.
//
//   ServiceUtils utils(std::make_shared<ServiceInfoCache>(), std::make_shared<ServiceCommandUtils>());
//   std::optional<std::vector<ServiceInfo>> services = utils.getServices();
//
// The per-account listings and the per-job lookups run on the concurrent queue
// "queryServiceQueue", at most `maxInFlight` tool processes at once per batch, each batch bounded
// by `timeout` as a whole. A batch's result, lock and group belong to a shared state that every
// work item holds, so work items that outlive a timed-out batch write only into that state and
// free it last. getServices runs on and blocks its caller; the job-file index is touched only
// there. One caller at a time.
// processRoot: the folder of process facts to read instead of the machine's own.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "MacOSNative/macOS/Common/AccountLookup.h"
#include "MacOSNative/macOS/ServiceEvents/IServiceCommandUtils.h"
#include "MacOSNative/macOS/ServiceEvents/IServiceInfoCache.h"
#include "MacOSNative/macOS/ServiceEvents/IServiceUtils.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceContentParser.h"
#include "platform/dispatch/Queue.h"

namespace platform::process {
class ProcessFacts;
}

namespace macosnative {

class ServiceUtils final : public IServiceUtils {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(30);
    static constexpr std::size_t kDefaultMaxInFlight = 8;

    ServiceUtils(std::shared_ptr<IServiceInfoCache> serviceInfoCache,
                 std::shared_ptr<IServiceCommandUtils> commandUtils, std::filesystem::path passwordFile = "/etc/passwd",
                 std::optional<std::filesystem::path> processRoot = std::nullopt,
                 std::chrono::milliseconds timeout = kDefaultTimeout, std::size_t maxInFlight = kDefaultMaxInFlight);
    ~ServiceUtils() override;

    std::optional<std::vector<ServiceInfo>> getServices() override;

    // Labels with their per-instance suffixes cut; pid and uid kept.
    static std::vector<ServiceRawData> trimServiceNameForRawDataArray(const std::vector<ServiceRawData>& dataArray);

private:
    std::optional<std::vector<ServiceRawData>> getUserServiceRawDataArray();
    std::optional<std::map<std::string, std::string>> buildServiceProgramMap(
        const std::map<std::string, ServiceRawData>& rawDataDict);
    std::vector<ServiceInfo> createServiceInfoArray(const std::vector<ServiceRawData>& rawDataArray,
                                                    const std::map<std::string, std::string>& serviceProgramMap) const;

    const std::shared_ptr<IServiceInfoCache> serviceInfoCache_;
    const std::shared_ptr<IServiceCommandUtils> commandUtils_;
    const ServiceContentParser contentParser_;
    const std::shared_ptr<platform::dispatch::Queue> execQueue_;
    const AccountLookup accounts_;
    const std::unique_ptr<platform::process::ProcessFacts> processes_;
    const std::chrono::milliseconds timeout_;
    const std::size_t maxInFlight_;
};

}  // namespace macosnative
