// The machine's physical memory is the kernel's "MemTotal"; the processor type name is the
// hardware machine name ("x86_64", "aarch64"), which names the processor architecture as the
// platform's CPU type table does.
#include "MacOSNative/macOS/Common/DeviceInfoUtils.h"

#include <sys/utsname.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "MacOSNative/macOS/Common/Logger.h"
#include "platform/host/HostFacts.h"
#include "platform/procstat/ProcessSampleReader.h"

namespace macosnative {
namespace {

// Empty when uname fails; getCPUMemInfo logs that and still reports the memory size.
std::string machineName() {
    utsname names{};
    return uname(&names) == 0 ? std::string(names.machine) : std::string();
}

// Bytes of "MemTotal:" in meminfo, or the error that kept it from being read.
std::optional<std::uint64_t> memoryTotal(const std::filesystem::path& procRoot, int& errorCode) {
    std::ifstream in(procRoot / "meminfo");
    if (!in) {
        // Opening a stream is not bound to set errno, so a zero is replaced to keep the log from
        // reporting error code 0.
        errorCode = errno != 0 ? errno : ENOENT;
        return std::nullopt;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        std::uint64_t kib = 0;
        std::string unit;
        // Lines whose second field is not a number fail the extraction and are passed over.
        // "MemTotal: 16384000 kB" gives 16384000 * 1024 = 16777216000 bytes; without the "kB" unit
        // the number is taken as bytes already.
        if (fields >> key >> kib && key == "MemTotal:") {
            fields >> unit;
            return unit == "kB" ? kib * 1024 : kib;
        }
    }
    // Reached when the file opened but held no usable "MemTotal:" line, which sets this case apart
    // from a file that could not be opened.
    errorCode = EINVAL;
    return std::nullopt;
}

}  // namespace

DeviceFactsSources::DeviceFactsSources()
    : procRoot(platform::procstat::kSystemRoot), sysRoot("/sys"), etcRoot("/etc"), cpuTypeName(&machineName) {}

// Starts from the machine's own paths and replaces only the roots that are given, so a caller may
// redirect one and keep the others. The source of the processor type name is not among the
// arguments and stays the default.
DeviceFactsSources DeviceFactsSources::fromArguments(const ClassArguments& arguments) {
    DeviceFactsSources sources;
    if (const std::string* procRoot = arguments.text("procRoot")) {
        sources.procRoot = *procRoot;
    }
    if (const std::string* sysRoot = arguments.text("sysRoot")) {
        sources.sysRoot = *sysRoot;
    }
    if (const std::string* etcRoot = arguments.text("etcRoot")) {
        sources.etcRoot = *etcRoot;
    }
    return sources;
}

// The memory size decides the outcome: without it there is no pair, and the type name is not even
// asked for. A missing type name is only logged, and the pair then carries an empty text beside
// the size.
std::optional<std::pair<std::string, std::uint64_t>> DeviceInfoUtils::getCPUMemInfo(const DeviceFactsSources& sources) {
    int errorCode = 0;
    const auto memoryBytes = memoryTotal(sources.procRoot, errorCode);
    if (!memoryBytes) {
        Logger::shared().logWith(Logger::error,
                                 "Error: Failed to get CPU Mem info for error code " + std::to_string(errorCode) + ".");
        return std::nullopt;
    }
    // cpuTypeName may be unset; that counts as an unknown type and takes the same path as an empty
    // answer.
    std::string typeName = sources.cpuTypeName ? sources.cpuTypeName() : std::string();
    if (typeName.empty()) {
        Logger::shared().logWith(Logger::error, "Error: Failed to get the cpu type.");
    }
    return std::make_pair(std::move(typeName), *memoryBytes);
}

// Independent of getCPUMemInfo, so the brand can be found when the memory size is not, and the
// reverse. No log line is written here when it is absent.
std::optional<std::string> DeviceInfoUtils::getCPUName(const DeviceFactsSources& sources) {
    return platform::host::HostFacts(sources.procRoot, sources.sysRoot).cpuBrandString();
}

}  // namespace macosnative
