// A machine without a readable processor sensor has no controller keys: the controller is absent.
#include "platform/hoststats/TemperatureSensors.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace platform::hoststats {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

// "45500" gives 45.5, and the signed parse lets readings below zero through. Trailing text, an
// empty line or a failed read is absent, which callers treat as a sensor to skip.
std::optional<double> milliDegrees(const fs::path& file) {
    const auto line = firstLine(file);
    if (!line || line->empty()) {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        const long long value = std::stoll(*line, &used);
        return used == line->size() ? std::optional<double>(static_cast<double>(value) / 1000.0) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Folders named prefix<N>, by N.
std::vector<fs::path> numbered(const fs::path& folder, const std::string& prefix) {
    // Sorting on the parsed number puts hwmon2 before hwmon10, which a sort by name would reverse.
    std::vector<std::pair<long, fs::path>> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Requires at least one digit after the prefix and nothing but digits, so stol below has a
        // number to parse.
        if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() &&
            name.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
            found.emplace_back(std::stol(name.substr(prefix.size())), it->path());
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> paths;
    for (auto& [number, path] : found) {
        paths.push_back(std::move(path));
    }
    return paths;
}

// Scales by 256 and splits the result, high byte first: 61.25 * 256 = 15680 = 0x3d40, giving
// {0x3d, 0x40}. The clamp keeps the result within 16 signed bits, as 127.99 * 256 rounds to 32765.
std::vector<std::uint8_t> fixedPoint(double celsius) {
    const long scaled = std::lround(std::clamp(celsius, -127.0, 127.99) * 256.0);
    // Going through int16_t keeps the two's complement form of a negative: -1.5 scales to -384,
    // which becomes 0xfe80.
    const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
    return {static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw & 0xff)};
}

// "TC0D" packs to 0x54433044. The array type admits four characters plus the terminator, and the
// uint8_t casts stop a negative char from spreading sign bits over the others.
constexpr std::uint32_t keyCode(const char (&key)[5]) {
    return (std::uint32_t(std::uint8_t(key[0])) << 24) | (std::uint32_t(std::uint8_t(key[1])) << 16) |
           (std::uint32_t(std::uint8_t(key[2])) << 8) | std::uint32_t(std::uint8_t(key[3]));
}

// Guards gSetTable, which setSmcKeyTable writes and smcKey reads, possibly from different threads.
std::mutex gTableMutex;
std::optional<SmcKeyTable> gSetTable;

// Holds where a reading comes from, not its value, so hwmon() can read the inputs while
// machineKeyFiles() keeps their paths.
struct SensorInput {
    std::string name;
    fs::path file;
};

// Every hwmon temperature input below the root, named as hwmon() names them, in chip and input
// order.
std::vector<SensorInput> hwmonInputs(const std::string& root) {
    std::vector<SensorInput> found;
    for (const auto& chip : numbered(fs::path(root) / "sys/class/hwmon", "hwmon")) {
        // A chip without a readable name goes by its folder, such as "hwmon0".
        const std::string chipName = firstLine(chip / "name").value_or(chip.filename().string());
        std::vector<std::pair<long, std::string>> inputs;
        std::error_code error;
        for (fs::directory_iterator it(chip, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            const auto suffix = name.find("_input");
            // For "temp1_input" the suffix starts at 5 and 5 + 6 is the full length. The last two
            // conditions require digits, and nothing else, between "temp" and the suffix.
            if (name.rfind("temp", 0) == 0 && suffix != std::string::npos && suffix + 6 == name.size() && suffix > 4 &&
                name.find_first_not_of("0123456789", 4) == suffix) {
                inputs.emplace_back(std::stol(name.substr(4, suffix - 4)), name.substr(0, suffix));
            }
        }
        // Numeric order again, so temp2 comes before temp10.
        std::sort(inputs.begin(), inputs.end());
        for (const auto& [number, input] : inputs) {
            const auto label = firstLine(chip / (input + "_label"));
            found.push_back({chipName + " " + (label && !label->empty() ? *label : input), chip / (input + "_input")});
        }
    }
    return found;
}

// Compares whole names as hwmonInputs builds them, chip name, space, label, so a change to that
// format would silently stop these matches.
bool isDieSensor(const std::string& name) {
    return name == "coretemp Package id 0" || name == "k10temp Tdie" || name == "k10temp Tctl";
}
bool isDieZone(const std::string& type) {
    return type == "x86_pkg_temp" || type == "cpu-thermal" || type == "cpu_thermal";
}

// The machine's sensor file behind each key, as smcKeysFrom chooses them.
std::map<std::uint32_t, fs::path> machineKeyFiles() {
    // The first match wins for each key. This order, hwmon inputs before thermal zones, has to
    // stay in step with smcKeysFrom, or the two would choose different sensors for one machine.
    std::optional<fs::path> die;
    std::optional<fs::path> core;
    for (const auto& input : hwmonInputs("/")) {
        // An input that cannot be read now must not claim a key, because a later readable one may
        // serve it.
        if (!milliDegrees(input.file)) {
            continue;
        }
        if (!die && isDieSensor(input.name)) {
            die = input.file;
        }
        if (!core && input.name == "coretemp Core 0") {
            core = input.file;
        }
    }
    for (const auto& zone : numbered("/sys/class/thermal", "thermal_zone")) {
        // Zones are a fallback for the die temperature: once an hwmon input has supplied it, no
        // zone replaces it.
        if (!die && milliDegrees(zone / "temp") && isDieZone(firstLine(zone / "type").value_or(""))) {
            die = zone / "temp";
        }
    }
    std::map<std::uint32_t, fs::path> files;
    if (die) {
        files[keyCode("TC0D")] = *die;
    }
    if (core) {
        files[keyCode("TC0C")] = *core;
    }
    return files;
}

}  // namespace

TemperatureSensors::TemperatureSensors(std::string root) : m_root(std::move(root)) {}

std::vector<TemperatureReading> TemperatureSensors::hwmon() const {
    std::vector<TemperatureReading> readings;
    for (const auto& input : hwmonInputs(m_root)) {
        if (const auto celsius = milliDegrees(input.file)) {
            readings.emplace_back(input.name, *celsius);
        }
    }
    return readings;
}

std::vector<TemperatureReading> TemperatureSensors::thermalZones() const {
    std::vector<TemperatureReading> readings;
    for (const auto& zone : numbered(fs::path(m_root) / "sys/class/thermal", "thermal_zone")) {
        if (const auto celsius = milliDegrees(zone / "temp")) {
            // A zone without a readable type is still reported, under its folder name.
            readings.emplace_back(firstLine(zone / "type").value_or(zone.filename().string()), *celsius);
        }
    }
    return readings;
}

// Works from readings already taken, so it follows the root folder that the given sensors were
// built with. A temperature that is not found leaves its key out of the table.
SmcKeyTable smcKeysFrom(const TemperatureSensors& sensors) {
    std::optional<double> die;
    std::optional<double> core;
    for (const auto& [name, celsius] : sensors.hwmon()) {
        if (!die && isDieSensor(name)) {
            die = celsius;
        }
        if (!core && name == "coretemp Core 0") {
            core = celsius;
        }
    }
    for (const auto& [type, celsius] : sensors.thermalZones()) {
        if (!die && isDieZone(type)) {
            die = celsius;
        }
    }
    SmcKeyTable table;
    if (die) {
        table[keyCode("TC0D")] = fixedPoint(*die);
    }
    if (core) {
        table[keyCode("TC0C")] = fixedPoint(*core);
    }
    return table;
}

// An empty table differs from an absent one: with it, smcKey reports a controller that has no
// keys, without looking at the machine.
void setSmcKeyTable(std::optional<SmcKeyTable> table) {
    std::lock_guard<std::mutex> lock(gTableMutex);
    gSetTable = std::move(table);
}

SmcKeyAnswer smcKey(std::uint32_t key) {
    {
        // The lock covers just the table lookup and is released before any sensor file is read. A
        // set table answers alone; a key it lacks does not fall through to the machine.
        std::lock_guard<std::mutex> lock(gTableMutex);
        if (gSetTable) {
            const auto found = gSetTable->find(key);
            return {true, found == gSetTable->end() ? std::nullopt : std::optional(found->second)};
        }
    }
    // Sensors do not come and go while the process runs; their readings do.
    static const std::map<std::uint32_t, fs::path> files = machineKeyFiles();
    // With no sensor behind any key the controller itself is reported absent, for unknown keys as
    // well.
    if (files.empty()) {
        return {};
    }
    const auto file = files.find(key);
    // An unknown key and a sensor that fails to read now give the same answer: controller present,
    // no value.
    const auto celsius = file == files.end() ? std::nullopt : milliDegrees(file->second);
    return {true, celsius ? std::optional(fixedPoint(*celsius)) : std::nullopt};
}

}  // namespace platform::hoststats
