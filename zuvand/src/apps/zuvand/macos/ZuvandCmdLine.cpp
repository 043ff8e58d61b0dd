/*
 * Lets the shared parser fill in the configuration directory.
 */
#include "src/apps/zuvand/macos/ZuvandCmdLine.h"

#include <string>

#include "src/lib/misc/CmdlineParser.h"

namespace zuvand {

bool ParseCmdLine(int argc, const char* const* argv, sarvik::PlatformString& configDirectory) {
    if (argv == nullptr)
        return false;
    // Starts as the caller's value, so the assignment after parsing changes nothing when no
    // directory was read.
    std::string directory = configDirectory;
    telemetry::CmdlineParser parser("zuvand");
    parser.AddArgument({"-c", "-configDir"}, &directory, "Directory containing config.ini file");
    const bool parsed = parser.Parse(argc, argv);
    configDirectory = directory;
    return parsed;
}

}  // namespace zuvand
