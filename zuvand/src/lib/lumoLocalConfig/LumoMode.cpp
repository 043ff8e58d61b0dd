/*
 * Gives each mode its text; a value outside the enum matches no case and ends at the same text as
 * NotConfigured.
 */
#include "src/lib/lumoLocalConfig/LumoMode.h"

namespace telemetry {

std::string_view LumoModeName(LumoMode mode) {
    switch (mode) {
        case LumoMode::UEM:
            return "UEM";
        case LumoMode::Zenlith:
            return "Zenlith";
        case LumoMode::Disabled:
            return "Disabled";
        case LumoMode::NotConfigured:
            break;
    }
    return "<Not Configured>";
}

}  // namespace telemetry
