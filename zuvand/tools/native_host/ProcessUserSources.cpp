// Each running source owns what it started: the source object and, for process events from the
// kernel, the pump and its temporary folder.
#include "ProcessUserSources.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/ProcessEvents/ProcessEvents.h"
#include "MacOSNative/macOS/UserEvents/UserEvents.h"
#include "RecordJson.h"
#include "platform/bsm/ProcessConnectorPump.h"

namespace nativehost {
namespace {

using macosnative::ClassRegistry;

// A null argument keeps its place as a JSON null, so the list has as many items as argc says:
// three arguments with a null second one print as ["ls",null,"/tmp"].
void printProcessEvent(const process_event_t* event) {
    nlohmann::ordered_json argv = nlohmann::ordered_json::array();
    for (std::uint32_t i = 0; i < event->argc; ++i) {
        argv.push_back(event->argv[i] ? nlohmann::ordered_json(std::string(event->argv[i])) : nlohmann::ordered_json());
    }
    JsonLine("process_event_t")
        .number("eventType", event->eventType)
        .number("auditType", event->auditType)
        .number("pid", event->pid)
        .number("ppid", event->ppid)
        .number("uid", event->uid)
        .number("ruid", event->ruid)
        .number("sid", event->sid)
        .number("exitStatus", event->exitStatus)
        .text("path", event->path)
        .number("argc", event->argc)
        .field("argv", argv)
        .text("user", event->user)
        .text("publisher", event->publisher)
        .text("shortVersion", event->shortVersion)
        .print();
}

void printUserEvent(const user_event_t* event) {
    JsonLine("user_event_t")
        .number("type", event->type)
        .number("uid", event->uid)
        .number("sid", event->sid)
        .number("fromLoginWindow", event->fromLoginWindow)
        .number("userKnown", event->userKnown)
        .text("user", event->user)
        .print();
}

void printSwitchUser(CFStringRef name) {
    const auto* text = platform::cf::CastRef<platform::cf::String>(name);
    // CastRef gives null for what is not a string, and the line then has a null user. The result
    // of Utf8() lives until the whole statement ends, so the pointer taken from it is still good
    // when text() copies it.
    JsonLine("switchUser").text("user", text ? text->Utf8().c_str() : nullptr).print();
}

// Keeps alive what startProcessEvents set up. The pump and the folder are empty when the
// description gave an auditPipe, and stop() then ends only the source and removes nothing.
class RunningProcessEvents : public RunningSource {
public:
    RunningProcessEvents(std::shared_ptr<macosnative::ProcessEvents> source,
                         std::unique_ptr<platform::bsm::ProcessConnectorPump> pump, std::filesystem::path folder)
        : m_source(std::move(source)), m_pump(std::move(pump)), m_folder(std::move(folder)) {}
    void stop() override {
        // The reader goes first, then the pump that feeds the pipe, and last the folder with the
        // pipe in it, so nothing is taken away while a part still uses it. A failure to remove the
        // folder is ignored.
        m_source->stopListening();
        m_pump.reset();
        if (!m_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
        }
    }

private:
    std::shared_ptr<macosnative::ProcessEvents> m_source;
    std::unique_ptr<platform::bsm::ProcessConnectorPump> m_pump;
    std::filesystem::path m_folder;
};

class RunningUserEvents : public RunningSource {
public:
    explicit RunningUserEvents(std::shared_ptr<macosnative::UserEvents> source) : m_source(std::move(source)) {}
    void stop() override { m_source->stopListening(); }

private:
    std::shared_ptr<macosnative::UserEvents> m_source;
};

}  // namespace

// With an auditPipe given, the registry creates the source from the arguments. Without one, this
// starts a pump into a fresh folder and builds the source directly on the pump's pipe and process
// table. Returns null on failure, and removes the folder if the pump did not start.
std::unique_ptr<RunningSource> startProcessEvents(const SourceDescription& description, std::string* error) {
    macosnative::registerProcessEventsClasses(ClassRegistry::shared());
    macosnative::ClassArguments arguments = description.arguments;
    std::unique_ptr<platform::bsm::ProcessConnectorPump> pump;
    std::filesystem::path folder;
    if (!arguments.text("auditPipe")) {
        if (geteuid() != 0) {
            *error = "ProcessEvents: the kernel's process events need root; or give auditPipe=PATH";
            return nullptr;
        }
        // mkdtemp writes the chosen name over the six X's, so pattern holds the real folder's path
        // afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "native_host.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            *error = "ProcessEvents: no temporary folder for the audit pipe";
            return nullptr;
        }
        folder = pattern;
        std::error_code started;
        pump = platform::bsm::ProcessConnectorPump::start(folder / "auditpipe", started);
        if (!pump) {
            *error = "ProcessEvents: the process connector: " + started.message();
            // The message has already been copied into error, so started can be reused here.
            std::filesystem::remove_all(folder, started);
            return nullptr;
        }
        arguments.texts["auditPipe"] = (folder / "auditpipe").string();
    }
    std::shared_ptr<macosnative::ProcessEvents> source;
    if (pump) {
        // The pump's table, as the pump's records are read: parents and images as the kernel's
        // events left them rather than "/proc" read again.
        source = std::make_shared<macosnative::ProcessEvents>(
            folder / "auditpipe", macosnative::WorkspaceNotificationCenter::shared(), pump->processTable());
    } else {
        source = std::dynamic_pointer_cast<macosnative::ProcessEvents>(
            ClassRegistry::shared().create("ProcessEvents", arguments, error));
    }
    if (!source) {
        return nullptr;
    }
    source->startListening(&printProcessEvent);
    // Ownership of all three passes to the returned object, so the pump outlives this call and
    // ends in stop().
    return std::make_unique<RunningProcessEvents>(std::move(source), std::move(pump), std::move(folder));
}

std::unique_ptr<RunningSource> startUserEvents(const SourceDescription& description, std::string* error) {
    macosnative::registerUserEventsClasses(ClassRegistry::shared());
    auto source = std::dynamic_pointer_cast<macosnative::UserEvents>(
        ClassRegistry::shared().create("UserEvents", description.arguments, error));
    if (!source) {
        return nullptr;
    }
    // Set before listening starts, so that the callback is in place for the first switch.
    source->setSwitchUserCallback(&printSwitchUser);
    source->startListening(&printUserEvent);
    return std::make_unique<RunningUserEvents>(std::move(source));
}

}  // namespace nativehost
