// Strict, typed parse: a field of another type than text or null fails the whole output.
#include "MacOSNative/macOS/DevicePerfEvents/SystemProfiler.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/json/JsonDocument.h"

namespace macosnative {
namespace {

// Runs the display query through the command runner, parses the text it printed and hands back the
// records, or reports one line on standard output and answers absent. Parsing is static and needs
// no runner, so it can be used on stored output. The runner keeps the output and the error of its
// run, so they are read right after it and before another run. The flush makes each line appear at
// once even when standard output is buffered.
void writeLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

SystemProfiler::SystemProfiler(std::shared_ptr<ICommandRunner> commandRunner, std::string path)
    : commandPath(std::move(path)), commandRunner_(std::move(commandRunner)) {}

// Answers all records or none. The error pointer must not be null, since each failure writes
// through it; on success it is left untouched. An empty list in the document is valid and gives an
// empty, present answer.
std::optional<std::vector<GPUSystemProfile>> SystemProfiler::parse(const std::string& output, std::string* error) {
    // The output is the tool's, whatever it printed: nested past the bound, it is not in the format.
    const auto document = platform::json::parseDocument(output);
    if (document.is_discarded()) {
        *error = "The data couldn't be read because it isn't in the correct format.";
        return std::nullopt;
    }
    // The object test comes first because a document may also be an array or a plain value, which
    // has no keys to look up.
    const auto list = document.is_object() ? document.find("SPDisplaysDataType") : document.end();
    if (!document.is_object() || list == document.end() || !list->is_array()) {
        *error = "The data couldn't be read because it is missing: no list under \"SPDisplaysDataType\".";
        return std::nullopt;
    }
    std::vector<GPUSystemProfile> profiles;
    for (const auto& element : *list) {
        if (!element.is_object()) {
            *error = "The data couldn't be read because it isn't in the correct format: an entry is not an object.";
            return std::nullopt;
        }
        GPUSystemProfile profile;
        // The table pairs each key with the address of a field in this very profile, so it is
        // rebuilt for each element and must not be used after the profile is moved into the list.
        const std::pair<const char*, std::optional<std::string>*> fields[] = {
            {"_name", &profile.name},
            {"sppci_model", &profile.model},
            {"spdisplays_device-id", &profile.deviceId},
            {"spdisplays_vendor", &profile.vendorId},
            {"_spdisplays_vram", &profile.vram1},
            {"spdisplays_vram", &profile.vram2},
            {"sppci_bus", &profile.pciBus}};
        for (const auto& [key, field] : fields) {
            const auto value = element.find(key);
            // A missing key and an explicit null are alike: the field stays absent and the record
            // is kept.
            if (value == element.end() || value->is_null()) {
                continue;
            }
            if (!value->is_string()) {
                *error = std::string("The data couldn't be read because it isn't in the correct format: \"") + key +
                         "\" is not a text.";
                return std::nullopt;
            }
            *field = value->get<std::string>();
        }
        profiles.push_back(std::move(profile));
    }
    return profiles;
}

std::optional<std::vector<GPUSystemProfile>> SystemProfiler::gpuProfiles() {
    const bool launched = commandRunner_ && commandRunner_->runWithCommand(commandPath, gpuCmdArgs);
    const auto output = launched ? commandRunner_->stdOut() : std::nullopt;
    if (!output) {
        // Without a runner there is no error to ask for, and the line ends after its colon.
        const auto error = commandRunner_ ? commandRunner_->error() : std::nullopt;
        writeLine("Error running SystemProfiler: " + (error ? error->message() : std::string()));
        return std::nullopt;
    }
    std::string error;
    auto profiles = parse(*output, &error);
    if (!profiles) {
        writeLine("Error GpuInfo(): " + error);
    }
    return profiles;
}

}  // namespace macosnative
