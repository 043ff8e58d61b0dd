// The registration of the user event source a host creates by name.
#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/UserEvents/UserEvents.h"

namespace macosnative {

// Builds a source from optional text arguments; the console watch and the reader begin with
// startListening, not here.
void registerUserEventsClasses(ClassRegistry& registry) {
    registry.registerClass("UserEvents", [](const ClassArguments& arguments, std::string*) {
        // A null pointer means the argument is absent and selects the default below; an empty text
        // is passed on as it is.
        const std::string* pipe = arguments.text("auditPipe");
        const std::string* seat = arguments.text("consoleSeat");
        const std::string* utmp = arguments.text("consoleUtmp");
        const std::string* table = arguments.text("processTable");
        platform::users::ConsoleUserStore::Paths paths{seat ? *seat : platform::users::ConsoleUserStore::kSeatFile,
                                                       utmp ? *utmp : platform::users::ConsoleUserStore::kUtmpFile};
        // Sources created here share one notification centre, while a given processTable folder
        // gets a table of its own.
        return std::make_shared<UserEvents>(
            pipe ? std::filesystem::path(*pipe) : std::filesystem::path(UserEvents::kDefaultAuditPipe), paths,
            WorkspaceNotificationCenter::shared(),
            table ? std::make_shared<const platform::processlist::ProcessTable>(*table) : Process::systemTable());
    });
}

}  // namespace macosnative
