// native_host: a host of the native collector module for demonstrations and end-to-end checks.
// It registers a log collector, creates the module's classes by class name from a small
// description (command-line arguments or a JSON file), starts the sources, and prints every
// record and every log line as one JSON line, until a signal or --seconds ends it.
//
//   native_host --facts --search IOMedia --run /bin/uname -a --
//   native_host --seconds 30 --source DevicePerfEvents interval=5
//   native_host --describe host.json        # {"seconds":30,"sources":[{"class":...}],"facts":true}
#include <signal.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "HostSources.h"
#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/Common/CommandRunner.h"
#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEventsClasses.h"
#include "RecordJson.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SignalSource.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/runloop/RunLoop.h"

namespace nativehost {
namespace {

using macosnative::ClassArguments;
using macosnative::ClassRegistry;
using macosnative::CommonUtils;
using json = nlohmann::ordered_json;

// Filled in full by ParseArguments before main acts on it, so a --recording given after --search
// still applies. A value of 0 for seconds means no time limit, and an empty recording is not
// passed on at all.
struct Description {
    double seconds = 0;
    bool facts = false;
    std::vector<std::string> searches;
    std::string recording;
    std::vector<std::vector<std::string>> runs;
    std::vector<SourceDescription> sources;
};

void CollectLog(std::uint32_t level, const char* subsystem, const char* message) {
    JsonLine("log").number("level", level).text("subsystem", subsystem).text("message", message).print();
}

// Converts by kind and calls itself for the items of arrays and dictionaries, so nesting is kept.
// Data becomes a hex text and a date a number, since JSON has neither.
json PropertyJson(const platform::plist::PropertyValue& value) {
    using Kind = platform::plist::PropertyValue::Kind;
    switch (value.kind()) {
        case Kind::Text:
            return *value.text();
        case Kind::Number:
            // An integer is signed when int64() can give it and unsigned otherwise, so
            // 18446744073709551615 keeps its value instead of turning negative or losing digits as
            // a double.
            return value.number()->isFloat()
                       ? json(value.number()->asDouble())
                       : (value.number()->int64() ? json(*value.number()->int64()) : json(value.number()->asUInt64()));
        case Kind::Boolean:
            return *value.boolean();
        case Kind::Data: {
            std::string hex;
            for (std::uint8_t byte : *value.data()) {
                static const char digits[] = "0123456789abcdef";
                // The high half of the byte comes first, so the bytes 0x0a and 0xff give <0aff>,
                // and empty data gives <>.
                hex += digits[byte >> 4];
                hex += digits[byte & 15];
            }
            return "<" + hex + ">";
        }
        case Kind::Date:
            return value.date()->secondsSince1970;
        case Kind::Array: {
            json items = json::array();
            for (const auto& item : *value.array()) {
                items.push_back(PropertyJson(item));
            }
            return items;
        }
        case Kind::Dictionary: {
            json entries = json::object();
            for (const auto& [key, item] : value.dictionary()->entries()) {
                entries[key] = PropertyJson(item);
            }
            return entries;
        }
    }
    return nullptr;
}

void PrintFacts() {
    // Indexed by the enum's numeric value below, so the texts must stay in the order of the
    // enumerators, and a new enumerator needs its text here or the index runs past the end.
    const char* types[] = {"arm64", "x86_64", "unknown"};
    const auto type = CommonUtils::detectProcessorType();
    json disks = json::object();
    for (const char* path : {"/dev/disk3s1", "/dev/disk0", "/dev/sda1"}) {
        const auto name = CommonUtils::deviceName(path);
        disks[path] = name ? json(*name) : json(nullptr);
    }
    JsonLine("facts")
        .field("users", CommonUtils::listUsers())
        .number("processCount", CommonUtils::processList().size())
        .field("processorType", types[static_cast<int>(type)])
        .field("runningOnRosetta", CommonUtils::runningOnRosetta().value_or(false))
        .field("deviceName", disks)
        .print();
}

// Prints one record for each registry entry found. False means the registry could not be created
// or searched; a search that finds nothing prints no record and still returns true.
bool Search(const std::string& className, const std::string& recording) {
    ClassArguments arguments;
    if (!recording.empty()) {
        arguments.texts["recording"] = recording;
    }
    std::string error;
    const auto registry = std::dynamic_pointer_cast<macosnative::IIORegistrySearching>(
        ClassRegistry::shared().create("IORegistry", arguments, &error));
    if (!registry) {
        std::fprintf(stderr, "native_host: %s\n", error.c_str());
        return false;
    }
    const auto found = registry->searchFor(className);
    if (!found) {
        JsonLine("registry").field("class", className).field("error", "the registry cannot be searched").print();
        return false;
    }
    for (const auto& properties : *found) {
        JsonLine("registry")
            .field("class", className)
            .field("properties", PropertyJson(platform::plist::PropertyValue(properties)))
            .print();
    }
    return true;
}

// Prints one record even when runWithCommand returns false. That result is also returned here; the
// exit code goes only into the record.
bool Run(const std::vector<std::string>& command) {
    std::string error;
    const auto runner = std::dynamic_pointer_cast<macosnative::ICommandRunner>(
        ClassRegistry::shared().create("CommandRunner", {}, &error));
    // An empty command comes from "--run --" or an empty list in a description file. It must stop
    // here, because front() and begin() + 1 below need at least one element.
    if (!runner || command.empty()) {
        std::fprintf(stderr, "native_host: %s\n", runner ? "--run needs a program" : error.c_str());
        return false;
    }
    const bool ran =
        runner->runWithCommand(command.front(), std::vector<std::string>(command.begin() + 1, command.end()));
    JsonLine line("command");
    line.field("command", command).field("ran", ran);
    // This and the three values below are added only when the runner has them, so a missing key
    // means there was no such value, not an empty one.
    if (const auto code = runner->exitCode()) {
        line.number("exitCode", *code);
    }
    if (const auto out = runner->stdOut()) {
        line.field("stdOut", *out);
    }
    if (const auto err = runner->stdErr()) {
        line.field("stdErr", *err);
    }
    if (const auto failure = runner->error()) {
        line.field("error", failure->message());
    }
    line.print();
    return ran;
}

// "name=value": a number when the value reads as one, else a text.
void AddSetting(ClassArguments& arguments, const std::string& setting) {
    // Splits at the first equals sign, so a value may hold more of them: a=b=c gives the name a
    // and the text b=c. With no sign the whole setting is the name and its text is empty.
    const auto equals = setting.find('=');
    const std::string name = setting.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : setting.substr(equals + 1);
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // strtod must have used the whole value: 5 and 2.5 go to numbers, while 5s stops at the s and
    // goes to texts. The empty test is needed because strtod on an empty text also ends at the
    // NUL, which would make it the number 0.
    if (!value.empty() && end != nullptr && *end == '\0') {
        arguments.numbers[name] = number;
    } else {
        arguments.texts[name] = value;
    }
}

// Adds a JSON description to what earlier options gave. Single values are replaced only when their
// key is present, while searches, runs and sources are appended, so --describe mixes with other
// options and the later one wins for seconds and recording.
bool ReadDescriptionFile(const std::string& file, Description& description) {
    std::ifstream in(file);
    const json document = json::parse(in, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        std::fprintf(stderr, "native_host: %s is not a JSON object\n", file.c_str());
        return false;
    }
    description.seconds = document.value("seconds", description.seconds);
    description.facts = document.value("facts", description.facts);
    description.recording = document.value("recording", description.recording);
    const json searches = document.value("search", json::array());
    const json runs = document.value("run", json::array());
    const json sources = document.value("sources", json::array());
    for (const auto& search : searches) {
        description.searches.push_back(search.get<std::string>());
    }
    for (const auto& run : runs) {
        description.runs.push_back(run.get<std::vector<std::string>>());
    }
    for (const auto& source : sources) {
        SourceDescription made{source.value("class", std::string()), {}};
        const json settings = source.value("settings", json::object());
        for (const auto& [name, value] : settings.items()) {
            if (value.is_number()) {
                made.arguments.numbers[name] = value.get<double>();
            } else if (value.is_array()) {
                made.arguments.lists[name] = value.get<std::vector<std::string>>();
            } else {
                made.arguments.texts[name] = value.is_string() ? value.get<std::string>() : value.dump();
            }
        }
        description.sources.push_back(std::move(made));
    }
    return true;
}

// Works from left to right and starts nothing itself. An option that needs a value but comes last
// ends in the usage text, as an unknown one does.
bool ParseArguments(int argc, char** argv, Description& description) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--seconds" && hasValue) {
            description.seconds = std::strtod(argv[++i], nullptr);
        } else if (option == "--facts") {
            description.facts = true;
        } else if (option == "--search" && hasValue) {
            description.searches.emplace_back(argv[++i]);
        } else if (option == "--recording" && hasValue) {
            description.recording = argv[++i];
        } else if (option == "--describe" && hasValue) {
            if (!ReadDescriptionFile(argv[++i], description)) {
                return false;
            }
        } else if (option == "--run" && hasValue) {
            std::vector<std::string> command;
            // Takes arguments up to a lone -- or the end, so the program can have options of its
            // own: in --run /bin/uname -a -- --facts the command is /bin/uname -a. The loop leaves
            // i on the --, which the outer ++i then skips.
            while (++i < argc && std::string(argv[i]) != "--") {
                command.emplace_back(argv[i]);
            }
            description.runs.push_back(std::move(command));
        } else if (option == "--source" && hasValue) {
            SourceDescription source{argv[++i], {}};
            // Looks one ahead and stops before the next option, so i stays on the last setting
            // taken and the outer loop reads that option itself.
            while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
                AddSetting(source.arguments, argv[++i]);
            }
            description.sources.push_back(std::move(source));
        } else {
            std::fprintf(stderr,
                         "usage: native_host [--seconds N] [--facts] [--search CLASS] [--recording FILE]\n"
                         "                   [--run PROGRAM ARG... --] [--source CLASS NAME=VALUE...]\n"
                         "                   [--describe FILE.json]\n");
            return false;
        }
    }
    return true;
}

}  // namespace
}  // namespace nativehost

// Returns 2 when the output or the arguments cannot be set up, 1 when a search, a run or a source
// failed, and 0 otherwise. A failed search, run or source does not stop the ones after it.
int main(int argc, char** argv) {
    using namespace nativehost;
    namespace dispatch = platform::dispatch;
    // Signal sources first: they block their signals, which every later thread then inherits.
    const auto interrupt = dispatch::SignalSource::create(SIGINT, dispatch::mainQueue());
    const auto terminate = dispatch::SignalSource::create(SIGTERM, dispatch::mainQueue());
    for (const auto& source : {interrupt, terminate}) {
        source->setEventHandler([] { platform::runloop::RunLoop::main().stop(); });
        source->resume();
    }

    // The module prints a few diagnostics on standard output itself; they go to standard error.
    if (!keepStandardOutputForJson()) {
        std::perror("native_host: standard output");
        return 2;
    }
    Description description;
    if (!ParseArguments(argc, argv, description)) {
        return 2;
    }
    // The registry creates by name, so the classes must be registered before the searches, runs
    // and starters below ask for them.
    macosnative::registerCommonClasses(ClassRegistry::shared());
    macosnative::registerDevicePerfEventsClasses(ClassRegistry::shared());
    macosnative::Logger::shared().registerLogsWithCollector(&CollectLog);

    bool ok = true;
    if (description.facts) {
        PrintFacts();
    }
    for (const auto& className : description.searches) {
        // The call stands before && so that it is made even after an earlier failure.
        ok = Search(className, description.recording) && ok;
    }
    for (const auto& command : description.runs) {
        ok = Run(command) && ok;
    }

    std::vector<std::unique_ptr<RunningSource>> running;
    for (const auto& source : description.sources) {
        const auto starter = hostSources().find(source.className);
        std::string error = "no source named \"" + source.className + "\"";
        auto started = starter == hostSources().end() ? nullptr : starter->second(source, &error);
        if (!started) {
            std::fprintf(stderr, "native_host: %s\n", error.c_str());
            ok = false;
            continue;
        }
        running.push_back(std::move(started));
    }
    if (!running.empty()) {
        // Declared outside the if so that the timer still exists while the run loop below is
        // running.
        std::shared_ptr<dispatch::TimerSource> limit;
        if (description.seconds > 0) {
            limit = dispatch::TimerSource::create(dispatch::mainQueue());
            limit->setEventHandler([] { platform::runloop::RunLoop::main().stop(); });
            // A limit of 0.25 seconds becomes 250,000,000 nanoseconds; the interval of forever
            // makes the timer fire just once.
            limit->setTimer(dispatch::Deadline::fromNow(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::duration<double>(description.seconds))),
                            dispatch::kForever);
            limit->resume();
        }
        // Holds the main thread until a signal or the timer stops the loop. The sources are
        // stopped before the collector is unregistered, so log lines written while stopping can
        // still be printed.
        platform::runloop::RunLoop::main().run();
        for (auto& source : running) {
            source->stop();
        }
    }
    macosnative::Logger::shared().unregisterLogsCollector();
    return ok ? 0 : 1;
}
