/*
 * Builds the list of loaded services with the program and account of each. getServices refreshes
 * the property list cache, collects the jobs of each user in parallel, adds the system jobs,
 * shortens labels, finds one program per label and finally joins jobs, programs and account names.
 * Slow launchctl calls run as batches on a concurrent queue with a time limit, and their results
 * gather in mutex-guarded storage owned jointly by the caller and the workers.
 */
#include "MacOSNative/macOS/ServiceEvents/ServiceUtils.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/ServiceEvents/PathResolution.h"
#include "platform/base/NoDestructor.h"
#include "platform/dispatch/Group.h"
#include "platform/process/ProcessFacts.h"
#include "platform/regex/Regex.h"

namespace macosnative {
namespace {

void Log(const std::string& message) {
    Logger::shared().logWith(Logger::debug, message);
}

// A batch of `count` work items run by at most `workers` items of the queue at once. Every item
// holds the batch (and its work holds what it writes), so an item still running after the
// caller gave up touches nothing the caller has released.
struct Batch {
    Batch(std::size_t items, std::function<void(std::size_t)> body) : count(items), work(std::move(body)) {}
    const std::size_t count;
    const std::function<void(std::size_t)> work;
    // Hands out item indexes; the atomic increment gives each index to exactly one worker.
    std::atomic<std::size_t> next{0};
    platform::dispatch::Group group;
};

// False when the batch did not finish within the timeout.
bool RunBatch(platform::dispatch::Queue& queue, std::size_t count, std::size_t maxInFlight,
              std::chrono::milliseconds timeout, std::function<void(std::size_t)> work) {
    const auto batch = std::make_shared<Batch>(count, std::move(work));
    // Five items with a limit of 2 get two workers, one item with a limit of 8 gets one. A limit
    // of 0 is raised to 1 so that the work still gets done, and no items means no workers.
    const std::size_t workers = std::min(count, std::max<std::size_t>(1, maxInFlight));
    for (std::size_t i = 0; i < workers; ++i) {
        // Entered before the item is queued; otherwise the wait below could find the group empty
        // while workers have yet to start.
        batch->group.enter();
        queue.async([batch] {
            // Each worker takes one index past the end before it stops, so three items and two
            // workers leave next at 5.
            for (std::size_t item; (item = batch->next++) < batch->count;) {
                batch->work(item);
            }
            batch->group.leave();
        });
    }
    // Running out of time cancels nothing: the workers carry on through the remaining items after
    // this returns.
    return batch->group.waitFor(timeout);
}

// Keeps a result and its mutex in one allocation, so a worker that outlives the wait still has a
// valid lock and target.
template <typename Value>
struct Shared {
    std::mutex lock;
    Value value;
};

std::string UidText(std::optional<std::uint32_t> uid) {
    return uid ? std::to_string(*uid) : std::string();
}

std::optional<std::vector<ServiceRawData>> ServiceRawDataFor(const IServiceCommandUtils* commands,
                                                             const ServiceContentParser& parser, std::uint32_t uid) {
    if (commands != nullptr) {
        if (const auto out = commands->fetchServicesListOutputFor(uid)) {
            return parser.parseServiceList(*out, uid);
        }
    }
    Log("Failed to list services for uid " + std::to_string(uid) + ".");
    return std::nullopt;
}

// The presence of a uid picks the domain to ask: the user's for a job listed under a user, the
// system's otherwise.
std::optional<std::string> ProgramFromLaunchCtl(const IServiceCommandUtils* commands,
                                                const ServiceContentParser& parser, const std::string& service,
                                                std::optional<std::uint32_t> uid) {
    if (commands != nullptr) {
        const auto out = uid ? commands->fetchServiceInfoOutputFor(service, *uid)
                             : commands->fetchSystemServiceInfoOutputFor(service);
        if (out) {
            return parser.parseServiceProgram(*out);
        }
    }
    Log("Failed to get service info by launchctl.");
    return std::nullopt;
}

}  // namespace

ServiceUtils::ServiceUtils(std::shared_ptr<IServiceInfoCache> serviceInfoCache,
                           std::shared_ptr<IServiceCommandUtils> commandUtils, std::filesystem::path passwordFile,
                           std::optional<std::filesystem::path> processRoot, std::chrono::milliseconds timeout,
                           std::size_t maxInFlight)
    : serviceInfoCache_(std::move(serviceInfoCache)),
      commandUtils_(std::move(commandUtils)),
      contentParser_(),
      execQueue_(platform::dispatch::makeConcurrentQueue("queryServiceQueue")),
      accounts_(std::move(passwordFile)),
      processes_(processRoot ? std::make_unique<platform::process::ProcessFacts>(std::move(*processRoot))
                             : std::make_unique<platform::process::ProcessFacts>()),
      timeout_(timeout),
      maxInFlight_(maxInFlight) {}

ServiceUtils::~ServiceUtils() = default;

std::optional<std::vector<ServiceInfo>> ServiceUtils::getServices() {
    // Has to come first, because buildServiceProgramMap reads programs from this cache.
    if (serviceInfoCache_) {
        serviceInfoCache_->updateServiceCache();
    }
    auto raw = getUserServiceRawDataArray();
    if (!raw) {
        return std::nullopt;
    }
    // Failure is treated differently here: without the users' jobs there is no result at all,
    // whereas a failed system listing is logged and the users' jobs are still reported.
    std::optional<std::string> system = commandUtils_ ? commandUtils_->fetchSystemServicesListOutput() : std::nullopt;
    if (system) {
        if (auto jobs = contentParser_.parseServiceList(*system, std::nullopt)) {
            raw->insert(raw->end(), jobs->begin(), jobs->end());
        }
    } else {
        Log("Failed to list system services.");
    }
    const auto trimmedJobs = trimServiceNameForRawDataArray(*raw);
    std::map<std::string, ServiceRawData> byLabel;
    for (const auto& job : trimmedJobs) {
        // The last job with a label wins, and system jobs were appended last. If com.example.agent
        // is listed for uid 501 and for the system, the system's record is the one used to find
        // the program for both.
        byLabel.insert_or_assign(job.service, job);
    }
    const auto programs = buildServiceProgramMap(byLabel);
    if (!programs) {
        return std::nullopt;
    }
    // Works from the full job list and not from byLabel, so a label loaded for two users gives two
    // entries that share one program.
    return createServiceInfoArray(trimmedJobs, *programs);
}

std::optional<std::vector<ServiceRawData>> ServiceUtils::getUserServiceRawDataArray() {
    const auto out = commandUtils_ ? commandUtils_->fetchUidListOutput() : std::nullopt;
    if (!out) {
        Log("Failed to get uid list.");
        return std::nullopt;
    }
    const auto uids = contentParser_.parseUids(*out);
    const auto result = std::make_shared<Shared<std::vector<ServiceRawData>>>();
    // The work captures copies and shared pointers but not this, so late workers do not depend on
    // the ServiceUtils object still existing.
    const bool finished = RunBatch(*execQueue_, uids.size(), maxInFlight_, timeout_,
                                   [result, uids, commands = commandUtils_, parser = contentParser_](std::size_t i) {
                                       // The command runs outside the lock, so users are queried
                                       // side by side; a user whose listing fails just adds
                                       // nothing. Jobs of one user stay together, but the order of
                                       // users follows whichever finishes first.
                                       if (auto jobs = ServiceRawDataFor(commands.get(), parser, uids[i])) {
                                           std::lock_guard guard(result->lock);
                                           result->value.insert(result->value.end(), jobs->begin(), jobs->end());
                                       }
                                   });
    if (!finished) {
        Log("Failed to list the services because of timeout.");
        return std::nullopt;
    }
    std::lock_guard guard(result->lock);
    return result->value;
}

// Cuts the per-instance ending off labels so that they stay the same between launches. A label
// ending in a dot and a UUID loses both, as in
// "com.example.agent.1A2B3C4D-1111-2222-3333-ABCDEF012345", which becomes "com.example.agent";
// "com.example.agent-0x7FA1B2C3D" gives the same. The result has one entry for each input, in the
// same order, and may hold duplicates.
std::vector<ServiceRawData> ServiceUtils::trimServiceNameForRawDataArray(const std::vector<ServiceRawData>& dataArray) {
    // Never destroyed: a tick on a source's queue may still use them while the process exits.
    static platform::base::NoDestructor<const std::optional<platform::regex::Regex>> uuidTail(
        platform::regex::Regex::compile("[A-F0-9]{4}-[A-F0-9]{4}-[A-F0-9]{4}-[A-F0-9]{12}$"));
    static platform::base::NoDestructor<const std::optional<platform::regex::Regex>> addressTail(
        platform::regex::Regex::compile("0x[A-Fa-f0-9]{9}$"));
    std::vector<ServiceRawData> trimmedJobs;
    trimmedJobs.reserve(dataArray.size());
    for (ServiceRawData job : dataArray) {
        std::string& label = job.service;
        // The search for the separator guards the erase: without a dot rfind would give npos, and
        // erase would throw. The same holds for the dash below.
        if (label.find('.') != std::string::npos && (*uuidTail)->matches(label)) {
            label.erase(label.rfind('.'));
        } else if (label.find('-') != std::string::npos && (*addressTail)->matches(label)) {
            label.erase(label.rfind('-'));
        }
        trimmedJobs.push_back(std::move(job));
    }
    return trimmedJobs;
}

// Tries three sources per label, cheapest first: the image of the running process, the property
// list cache, and last a launchctl call. Only labels that the first two leave open go into the
// batch.
std::optional<std::map<std::string, std::string>> ServiceUtils::buildServiceProgramMap(
    const std::map<std::string, ServiceRawData>& rawDataDict) {
    const auto programs = std::make_shared<Shared<std::map<std::string, std::string>>>();
    std::vector<ServiceRawData> missing;
    for (const auto& [label, job] : rawDataDict) {
        // Only a positive id names a process to look up; the cast would turn -1 into 4294967295.
        if (job.pid && *job.pid > 0) {
            std::error_code failed;
            const std::string path = processes_->imagePath(static_cast<std::uint32_t>(*job.pid), failed);
            // The process may have ended since the listing, so a failed lookup falls through to
            // the next source.
            if (!failed && !path.empty()) {
                // Written without the lock, which is fine only because no worker holds programs
                // until RunBatch is called below.
                programs->value[label] = resolvingSymlinksInPath(path);
                continue;
            }
        }
        if (serviceInfoCache_) {
            if (auto program = serviceInfoCache_->getServiceProgramWithService(label)) {
                programs->value[label] = std::move(*program);
                continue;
            }
        }
        missing.push_back(job);
    }
    const bool finished =
        RunBatch(*execQueue_, missing.size(), maxInFlight_, timeout_,
                 [programs, missing, commands = commandUtils_, parser = contentParser_](std::size_t i) {
                     const ServiceRawData& job = missing[i];
                     if (auto program = ProgramFromLaunchCtl(commands.get(), parser, job.service, job.uid)) {
                         std::lock_guard guard(programs->lock);
                         // The label in the job equals its key in rawDataDict, so this fills the
                         // same map slots as the loop above. A label that fails here stays out of
                         // the map.
                         programs->value[job.service] = std::move(*program);
                     } else {
                         Log("Failed to get program for service " + job.service + " with user " + UidText(job.uid));
                     }
                 });
    // Programs already found are given up too, so getServices answers absent rather than a list
    // with gaps.
    if (!finished) {
        Log("Failed to get programs because of timeout.");
        return std::nullopt;
    }
    std::lock_guard guard(programs->lock);
    return programs->value;
}

std::vector<ServiceInfo> ServiceUtils::createServiceInfoArray(
    const std::vector<ServiceRawData>& rawDataArray,
    const std::map<std::string, std::string>& serviceProgramMap) const {
    std::vector<ServiceInfo> services;
    for (const auto& job : rawDataArray) {
        const auto program = serviceProgramMap.find(job.service);
        // Without a program the job is not reported at all.
        if (program == serviceProgramMap.end()) {
            continue;
        }
        std::optional<std::string> user;
        if (job.uid) {
            user = accounts_.nameForUid(*job.uid);
            // A user's job is dropped when its uid has no account name, since falling back to root
            // would credit it to the wrong account.
            if (!user) {
                continue;
            }
        } else if (job.pid && *job.pid > 0) {
            // A system job can run under another account, so the owner of its live process is
            // asked. If the job is not running, or the owner or the name cannot be found, user
            // stays absent and "root" is reported.
            std::error_code failed;
            const auto owner = processes_->effectiveUserId(static_cast<std::uint32_t>(*job.pid), failed);
            if (!failed) {
                user = accounts_.nameForUid(owner);
            }
        }
        services.emplace_back(job.service, program->second, user.value_or("root"));
    }
    return services;
}

}  // namespace macosnative
