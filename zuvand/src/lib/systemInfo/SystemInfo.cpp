// Init asks the providers with the mutex released and takes it only to store each answer, so a
// slow tool or registry read never blocks the queries. The disk figures follow the platform's
// layout: APFS volumes share their container's space, so the container's size counts once and
// volumes of one volume group count their used space once.
#include "src/lib/systemInfo/SystemInfo.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <set>

#include "sarvik/base/SourceLocation.h"
#include "src/lib/systemInfo/SystemInfoConfig.h"
#include "src/lib/systemInfo/macos/LocalHostInfo.h"
#include "src/lib/systemInfo/macos/SystemInfoLogger.h"
#include "src/lib/tlmTask/TlmTask.h"
#include "src/lib/utils/TlmHash.h"

namespace telemetry {
namespace {

using sarvik::SourceLocation;

// Reads the whole text as a decimal number, or gives 0. "14" gives 14, while "14.2", "", "-1" and
// a number beyond 32 bits give 0, because parsing must succeed and also reach the end of the text.
uint32_t UnsignedOrZero(const std::string& text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// The cast to unsigned char matters: tolower is undefined for a negative char, which bytes above
// 127 can be.
std::string LowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "/dev/disk3s1" gives "disk3s1", the form in which GetDiskInfo looks up media. A path without a
// slash comes back whole.
std::string LastPathPart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 37.5678 becomes 3756.78, rounds to 3757 and gives 37.57.
double RoundToHundredths(double value) {
    return std::round(value * 100) / 100;
}

}  // namespace

const std::shared_ptr<sarvik::log::Logger>& SystemInfo::Logger() {
    return macos::SystemInfoLogger();
}

SystemInfo::SystemInfo(const std::shared_ptr<sarvik::config::Storage>&,
                       const std::shared_ptr<sarvik::log::LoggerGroup>& loggerGroup, SystemInfoProviders providers)
    : m_providers(std::move(providers)) {
    // A null group is allowed; the logger then joins none.
    if (loggerGroup)
        loggerGroup->AddLogger(Logger());
}

SystemInfo::~SystemInfo() {
    // A refresh under way uses the members, so it is waited for first.
    m_refreshTimer.Reset();
}

// Succeeds once per object, since no method sets the state back to Idle. The decorators fill up
// step by step while it runs, so a concurrent GetDecorators may see some of them still empty.
TlmStatus SystemInfo::Init(const std::shared_ptr<sarvik::config::Storage>& settings,
                           const std::shared_ptr<sarvik::log::LoggerGroup>&) {
    platform::thread::MutexLock lock(m_mutex);
    if (m_state != Idle) {
        Logger()->Error(SourceLocation::Current(), "Invalid state: {}", m_state);
        return TlmStatus::InvalidState;
    }
    m_options = sarvik::config::CreateOptionStorage(settings, "TlmSystemInfo", {});
    m_options->Define(systemInfoConfig::DecoratorRefreshInterval);
    // The interval is read once here and kept for Start; a later Stop and Start uses the same
    // value.
    m_refreshIntervalSeconds = m_options->ReadValue(systemInfoConfig::DecoratorRefreshInterval);
    m_deviceType = "Mac";
    // The timer never outlives the object: the destructor closes it first.
    m_refreshTimer = sarvik::task::CreateTimerTask(TlmTask::GetExecutor(), [this] { RefreshData(); });
    // The Retrieve methods take the mutex themselves, so holding it here would deadlock.
    lock.unlock();

    RetrieveOSInfo();
    RetrievePhysicalMemory();
    RetrieveDeviceName();
    RetrieveHardware();

    lock.lock();
    // RetrieveHardware stores the maker, model and serial number without hashing them, so the hash
    // must be computed again before the state says Initialized.
    ComputeHashLocked();
    m_state = Initialized;
    return TlmStatus::Success;
}

TlmStatus SystemInfo::Start() {
    platform::thread::MutexLock lock(m_mutex);
    if (m_state != Initialized) {
        Logger()->Error(SourceLocation::Current(), "Invalid state: {}", m_state);
        return TlmStatus::InvalidState;
    }
    m_refreshTimer.Start(std::chrono::nanoseconds(0), std::chrono::seconds(m_refreshIntervalSeconds));
    m_state = Started;
    return TlmStatus::Success;
}

// Leaves the object Initialized, so Start may be called again without another Init.
TlmStatus SystemInfo::Stop() {
    platform::thread::MutexLock lock(m_mutex);
    if (m_state != Started)
        return TlmStatus::InvalidState;
    m_refreshTimer.Stop();
    // The refresh takes the mutex to store its answer.
    lock.unlock();
    // The state stays Started during the wait, so a Start arriving now is refused until the old
    // refresh has ended.
    m_refreshTimer.Sync();
    lock.lock();
    m_state = Initialized;
    return TlmStatus::Success;
}

uint32_t SystemInfo::GetOSMajorVer() {
    platform::thread::MutexLock lock(m_mutex);
    return m_osMajor;
}

void SystemInfo::SetEnrolledUserEmail(const sarvik::PlatformString& email) {
    platform::thread::MutexLock lock(m_mutex);
    m_enrolledUserEmail = email;
}

SystemInfo::Decorators SystemInfo::GetDecorators() const {
    platform::thread::MutexLock lock(m_mutex);
    // The values follow the field order of Decorators. Most fields share one type, so a swapped
    // pair would still compile and mix up the attributes; change both lists together. Copying
    // under one lock keeps a refresh or a new e-mail address from changing values halfway through.
    return {m_processor,    m_physicalMemory, m_architecture, m_enrolledUserEmail, m_osMajor,
            m_osMinor,      m_osVersion,      m_osName,       m_manufacturer,      m_productName,
            m_serialNumber, m_deviceName,     m_deviceType,   m_decoratorHash};
}

void SystemInfo::RetrieveOSInfo() {
    const macos::OSInfo os = m_providers.os->GetOSInfo();
    platform::thread::MutexLock lock(m_mutex);
    m_osName = os.name;
    ComputeHashLocked();
    m_osVersion = os.version;
    // A version part that is missing or not a plain number is stored as 0.
    m_osMajor = UnsignedOrZero(os.majorVersion);
    m_osMinor = UnsignedOrZero(os.minorVersion);
    ComputeHashLocked();
}

// When the host gives no answer, memory size and architecture keep their earlier values, 0 and
// empty at first. Neither enters the hash, so it is not recomputed here.
void SystemInfo::RetrievePhysicalMemory() {
    const auto basic = m_providers.device->GetHostBasicInfo();
    if (!basic)
        return;
    platform::thread::MutexLock lock(m_mutex);
    m_physicalMemory = basic->maxMemory;
    m_architecture = basic->cpuTypeName;
}

void SystemInfo::RetrieveDeviceName() {
    const std::string name = macos::GetComputerName();
    platform::thread::MutexLock lock(m_mutex);
    m_deviceName = name;
    ComputeHashLocked();
}

void SystemInfo::RetrieveHardware() {
    const macos::HardwareInfo hardware = m_providers.device->GetHardwareInfo();
    platform::thread::MutexLock lock(m_mutex);
    m_processor = hardware.cpuBrandName;
    m_productName = hardware.model;
    m_manufacturer = hardware.manufacturer;
    m_serialNumber = hardware.serialNumber;
}

// Folds the values one after another into a running hash, so their order is part of the result.
// Processor, architecture, memory size and the user's e-mail address are left out: a change in
// those does not show in the hash. A setter for a hashed field must call this before releasing the
// mutex.
void SystemInfo::ComputeHashLocked() {
    uint64_t h = TlmHash(m_osMajor);
    h = TlmCombineHash(h, TlmHash(m_osMinor));
    // Pointers spare copying the strings into the list.
    for (const std::string* text :
         {&m_osName, &m_osVersion, &m_manufacturer, &m_productName, &m_serialNumber, &m_deviceName, &m_deviceType})
        h = TlmCombineHash(h, TlmHash(*text));
    m_decoratorHash = h;
}

void SystemInfo::RefreshData() {
    // A failed reading keeps the last known size, and the next timer run tries again.
    const auto basic = m_providers.device->GetHostBasicInfo();
    if (!basic)
        return;
    platform::thread::MutexLock lock(m_mutex);
    m_physicalMemory = basic->maxMemory;
    // Logging needs no guarded field, so the mutex is released first and a slow log sink holds up
    // no query.
    lock.unlock();
    Logger()->Debug(SourceLocation::Current(), "Physical memory size refreshed: {}", basic->maxMemory);
}

// Sums total and used bytes over the fixed media, then turns the difference into megabytes and
// percent. It works on local copies and the constant providers, so it needs no mutex.
sarvik::expected<std::pair<double, double>, TlmStatus> SystemInfo::GetDiskInfo() {
    const auto fileSystems = m_providers.fileSystems->GetFileSystemInfo();
    const auto media = m_providers.media->GetMediaDeviceInfo();
    std::set<std::string> countedContainers;
    // Holds device paths and group names together, so that a volume counted under one is
    // recognised under the other.
    std::set<std::string> countedVolumes;
    uint64_t total = 0;
    uint64_t used = 0;

    for (const auto& fs : fileSystems) {
        const std::string bsd = LastPathPart(fs.devicePath);
        if (LowerCase(fs.typeName) != "apfs") {
            const auto medium = media.find(bsd);
            // A mount without a known medium, or on a removable or ejectable one, adds nothing to
            // either sum.
            if (medium != media.end() && !medium->second.removable && !medium->second.ejectable) {
                total += fs.totalSize;
                used += fs.usedSpace;
            }
            continue;
        }
        const std::string container = macos::MediaDeviceInfoProvider::GenerateDeviceNameFromDevicePath(fs.devicePath);
        const auto containerMedium = container.empty() ? media.end() : media.find(container);
        if (containerMedium == media.end() || !containerMedium->second.whole || containerMedium->second.removable ||
            containerMedium->second.ejectable)
            continue;
        // insert tells whether the container is new. With two volumes on a 500 GB container the
        // total grows by 500 GB, not 1000, while each volume may still add its own used space
        // below.
        if (countedContainers.insert(container).second)
            total += containerMedium->second.size;
        // The same device mounted at a second place, or already counted as the name of a group,
        // adds no used space again.
        if (countedVolumes.count(fs.devicePath))
            continue;
        const auto volume = media.find(bsd);
        const std::string group = volume == media.end() ? std::string() : volume->second.volGroupMntFromName;
        if (group.empty()) {
            countedVolumes.insert(fs.devicePath);
            used += fs.usedSpace;
        } else if (countedVolumes.insert(group).second) {
            countedVolumes.insert(fs.devicePath);
            used += fs.usedSpace;
        }
    }

    // Also keeps the percentage below from dividing by zero.
    if (total == 0) {
        Logger()->Error(SourceLocation::Current(), "Could not determine total diskspace available.");
        return std::pair<double, double>(0, 0);
    }
    // The sums are unsigned, so subtracting a larger used figure would wrap round to a huge free
    // space.
    if (used > total) {
        Logger()->Error(SourceLocation::Current(), "Used disk space greater than total available disk space.");
        return std::pair<double, double>(0, 0);
    }
    const double free = static_cast<double>(total - used);
    // With 4 GiB in total and 3 GiB used, free is 1073741824 bytes, which gives 1024 MB and 25
    // percent.
    return std::pair<double, double>(RoundToHundredths(free / 1024 / 1024),
                                     RoundToHundredths(free / static_cast<double>(total) * 100));
}

sarvik::expected<std::pair<sarvik::PlatformString, std::optional<SystemInfo::TimePoint>>, TlmStatus>
SystemInfo::GetBiosInfo() {
    // Nothing is cached: each call asks the provider again, which runs a tool and blocks until it
    // ends. A failed run arrives as the text "Unknown", not as an error.
    return std::pair<sarvik::PlatformString, std::optional<TimePoint>>(m_providers.firmware->GetFirmwareVersion(),
                                                                       std::nullopt);
}

sarvik::expected<sarvik::PlatformString, TlmStatus> SystemInfo::GetTimezone() {
    return sarvik::PlatformString(macos::GetTimezone());
}

sarvik::expected<sarvik::PlatformString, TlmStatus> SystemInfo::GetTimestamp() {
    return sarvik::PlatformString(macos::GetCurrentTimestamp());
}

sarvik::expected<SystemInfo::TimePoint, TlmStatus> SystemInfo::ConvertTimestamp(const std::string& text) {
    std::tm date{};
    // "07/04/2024" sets tm_mon to 6, tm_mday to 4 and tm_year to 124, as months count from 0 and
    // years from 1900.
    const char* end = strptime(text.c_str(), "%m/%d/%Y", &date);
    if (end == nullptr)
        return sarvik::unexpected(TlmStatus::InvalidFormat);
    date.tm_hour = 0;
    date.tm_min = 0;
    date.tm_sec = 0;
    // Whether summer time applies on that date is the time zone's to say; a fixed "no" would put
    // summer dates an hour off midnight.
    date.tm_isdst = -1;
    // mktime reads the fields as local time and answers -1 for a time it cannot represent.
    const std::time_t seconds = std::mktime(&date);
    if (seconds == -1)
        return sarvik::unexpected(TlmStatus::InvalidFormat);
    return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace telemetry
