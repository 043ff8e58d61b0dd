// The controller keys are tried in a fixed order; which key answers first is of no consequence.
#include "MacOSNative/macOS/DevicePerfEvents/TemperatureSensor.h"

#include <cctype>
#include <charconv>
#include <sstream>
#include <vector>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/External/CFOwned.h"
#include "MacOSNative/macOS/External/HIDTemperatureSensors.h"
#include "MacOSNative/macOS/External/SMC.h"
#include "platform/cf/CFString.h"
#include "platform/plist/CFNumber.h"

namespace macosnative {
namespace {

// The tool writes its figures with a full stop whatever the host's locale, so they are read in
// the C locale's form; text that is not a number reads as 0.
double decimalNumber(const std::string& text) {
    // The leading plus is removed because from_chars does not accept one.
    std::string_view digits = text;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be consumed: "48.5" gives 48.5, but "48.5x" stops early and gives 0.
    return error == std::errc() && end == digits.data() + digits.size() && !digits.empty() ? value : 0;
}

// Walks the bytes sequence by sequence: the lead byte gives the length, and each byte after it
// must have the form 10xxxxxx. For 0xC3 0xA9, 0xC3 >> 5 is 0x6, so the length is 2, and 0xA9 &
// 0xC0 is 0x80, so the pair passes.
bool isValidUtf8(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xe  ? 3
                                   : (lead >> 3) == 0x1e ? 4
                                                         : 0;
        // A stray continuation byte has length 0 and would keep the loop in place; a sequence cut
        // off by the end of the text would be read past it.
        if (length == 0 || at + length > bytes.size()) {
            return false;
        }
        for (std::size_t next = 1; next < length; ++next) {
            if ((static_cast<unsigned char>(bytes[at + next]) & 0xc0) != 0x80) {
                return false;
            }
        }
        at += length;
    }
    return true;
}

std::string lowered(std::string text) {
    for (auto& c : text) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 0x7F can be as plain char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The sensor list's names with their readings; a value that is no number is left out.
std::vector<std::pair<std::string, double>> sensorReadings(CFDictionaryRef answer) {
    // The dictionary is owned from here on, so each return path releases it. The keys and values
    // fetched below are only borrowed from it and must be used while it is alive.
    const CFOwned<CFDictionaryRef> sensors(answer);
    std::vector<std::pair<std::string, double>> readings;
    if (!sensors) {
        return readings;
    }
    const auto count = static_cast<std::size_t>(CFDictionaryGetCount(sensors.get()));
    // CFDictionaryGetKeysAndValues fills both arrays without knowing their size, so each needs
    // room for the full count; equal indexes belong to the same sensor.
    std::vector<CFTypeRef> names(count);
    std::vector<CFTypeRef> values(count);
    CFDictionaryGetKeysAndValues(sensors.get(), names.data(), values.data());
    for (std::size_t i = 0; i < count; ++i) {
        const auto* name = platform::cf::CastRef<platform::cf::String>(names[i]);
        const auto* number = platform::cf::CastRef<platform::cf::Number>(values[i]);
        double celsius = 0;
        if (name && number && CFNumberGetValue(number, kCFNumberFloat64Type, &celsius)) {
            readings.emplace_back(name->Utf8(), celsius);
        }
    }
    return readings;
}

}  // namespace

TemperatureSensor::TemperatureSensor(std::shared_ptr<ICommandRunner> commandRunner,
                                     CommonUtils::processorType processorType, std::string powermetricsPath,
                                     std::string sensorRoot)
    : processorType_(processorType),
      commandRunner_(std::move(commandRunner)),
      powermetricsPath_(std::move(powermetricsPath)),
      sensorRoot_(std::move(sensorRoot)) {}

// Chooses the source by processor type: the sensor list on arm64, and on x86_64 the powermetrics
// tool, with the controller keys asked only if the tool gives no reading. An unknown type is
// logged and answers absent, as does a source without a reading; otherwise the map has the single
// key "cpu".
std::optional<std::map<std::string, double>> TemperatureSensor::tryReadCPU() {
    std::optional<double> reading;
    switch (processorType_) {
        case CommonUtils::processorType::arm64:
            reading = hidReading();
            break;
        case CommonUtils::processorType::x86_64:
            reading = powermetricsReading();
            if (!reading) {
                reading = smcReading();
            }
            break;
        default:
            Logger::logError("Error: Unable to read temperature sensor data. %s",
                             "Could not determine processor architecture.");
            return std::nullopt;
    }
    if (!reading) {
        return std::nullopt;
    }
    return std::map<std::string, double>{{"cpu", *reading}};
}

// Takes the hottest of the sensors whose names start with pACC or eACC. With pACC at 61.5, eACC at
// 48.0 and some other sensor at 70.0, the answer is 61.5, because the other one is not a
// candidate.
std::optional<double> TemperatureSensor::hidReading() const {
    const auto sensors = sensorReadings(ReadM1SensorsAt(sensorRoot_.c_str()));
    if (sensors.empty()) {
        return std::nullopt;
    }
    std::vector<double> candidates;
    for (const auto& [name, celsius] : sensors) {
        if (name.rfind("pACC", 0) == 0 || name.rfind("eACC", 0) == 0) {
            candidates.push_back(celsius);
        }
    }
    // Where no name has those prefixes, all sensors count except those ending in "tcal" in any
    // letter case. The length is tested first so that the subtraction cannot wrap around for
    // shorter names.
    if (candidates.empty()) {
        for (const auto& [name, celsius] : sensors) {
            const auto low = lowered(name);
            if (low.size() < 4 || low.compare(low.size() - 4, 4, "tcal") != 0) {
                candidates.push_back(celsius);
            }
        }
    }
    // The maximum starts at 0.0, so the answer is never negative.
    double hottest = 0.0;
    for (const double celsius : candidates) {
        if (celsius > hottest) {
            hottest = celsius;
        }
    }
    return hottest;
}

std::optional<double> TemperatureSensor::powermetricsReading() {
    const bool ran =
        commandRunner_ &&
        commandRunner_->runWithCommand(powermetricsPath_, std::vector<std::string>{"-s", "smc", "-n", "1", "-i", "1"});
    // The output is asked for only after a successful run, so text from an earlier run is not
    // taken for this one.
    const auto output = ran ? commandRunner_->stdOut() : std::nullopt;
    if (!output) {
        const auto error = commandRunner_ ? commandRunner_->error() : std::nullopt;
        Logger::shared().logWith(
            Logger::error, "Error running powermetrics: " + (error ? error->message() : std::string("no output")));
        return std::nullopt;
    }
    if (!isValidUtf8(*output)) {
        Logger::shared().logWith(Logger::error, "Error powermetrics output.");
        return std::nullopt;
    }
    std::istringstream lines(*output);
    std::string line;
    while (std::getline(lines, line)) {
        // Only a line with this exact start and a final C is considered; a carriage return or
        // blank after the C rules it out.
        if (line.rfind("CPU die temperature:", 0) != 0 || line.empty() || line.back() != 'C') {
            continue;
        }
        std::vector<std::string> pieces;
        std::size_t start = 0;
        // Splits at each single blank, so two blanks in a row yield an empty piece and change the
        // count. "CPU die temperature: 48.52 C" gives exactly five pieces, with the figure at
        // index 3.
        for (std::size_t blank; (blank = line.find(' ', start)) != std::string::npos; start = blank + 1) {
            pieces.push_back(line.substr(start, blank - start));
        }
        pieces.push_back(line.substr(start));
        if (pieces.size() != 5) {
            continue;
        }
        // A figure that does not parse still ends the search with a reading of 0, so the caller
        // does not go on to the controller keys.
        const double reading = decimalNumber(pieces[3]);
        Logger::logInfo("CPU die temperature reading: %f", reading);
        return reading;
    }
    Logger::shared().logWith(Logger::error, "Could not read CPU die temperature.");
    return std::nullopt;
}

// Returns the first key that can be read and does not compare the keys with each other; absent
// only when all five fail.
std::optional<double> TemperatureSensor::smcReading() const {
    for (const std::uint32_t key : {SMCKeyTCXC, SMCKeyCUS1, SMCKeyTC0D, SMCKeyTC0C, SMCKeyTCAD}) {
        double celsius = 0;
        if (SMCGetCPUTemperature(key, &celsius)) {
            return celsius;
        }
    }
    return std::nullopt;
}

}  // namespace macosnative
