// The registration of the process event source a host creates by name.
#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/ProcessEvents/ProcessEvents.h"

namespace macosnative {

void registerProcessEventsClasses(ClassRegistry& registry) {
    registry.registerClass("ProcessEvents", [](const ClassArguments& arguments, std::string*) {
        const std::string* pipe = arguments.text("auditPipe");
        const std::string* table = arguments.text("processTable");
        return std::make_shared<ProcessEvents>(
            pipe ? std::filesystem::path(*pipe) : std::filesystem::path(ProcessEvents::kDefaultAuditPipe),
            WorkspaceNotificationCenter::shared(),
            table ? std::make_shared<const platform::processlist::ProcessTable>(*table) : Process::systemTable());
    });
}

}  // namespace macosnative
