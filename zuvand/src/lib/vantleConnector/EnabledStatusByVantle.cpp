/*
 * Maps the agent's switch to fixed text, with a fallback for integers cast to the enum from
 * outside 0 to 2.
 */
#include "src/lib/vantleConnector/EnabledStatusByVantle.h"

namespace telemetry {

std::string_view EnabledStatusByVantleName(EnabledStatusByVantle status) {
    switch (status) {
        case EnabledStatusByVantle::Unknown:
            return "Unknown";
        case EnabledStatusByVantle::Enabled:
            return "Enabled";
        case EnabledStatusByVantle::Disabled:
            return "Disabled";
    }
    return "<Unknown>";
}

}  // namespace telemetry
