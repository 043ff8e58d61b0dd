#pragma once
// What the service enumeration needs of the system tools: the standard output of dscl's account
// listing and of launchctl's job listings and job details, or absent when the tool could not be
// started. A host or a test hands in another implementation (ServiceCommandUtils.h is the
// module's own).
//
//   if (auto out = commands->fetchServicesListOutputFor(501)) parser.parseServiceList(*out, 501);
//
// Implementations are called from several threads at once.
#include <cstdint>
#include <optional>
#include <string>

#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

class IServiceCommandUtils : public NativeObject {
public:
    virtual std::optional<std::string> fetchUidListOutput() const = 0;
    virtual std::optional<std::string> fetchServicesListOutputFor(std::uint32_t uid) const = 0;
    virtual std::optional<std::string> fetchSystemServicesListOutput() const = 0;
    virtual std::optional<std::string> fetchServiceInfoOutputFor(const std::string& label, std::uint32_t uid) const = 0;
    virtual std::optional<std::string> fetchSystemServiceInfoOutputFor(const std::string& label) const = 0;
};

}  // namespace macosnative
