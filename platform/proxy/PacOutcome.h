#pragma once
// The outcome of one step of running a proxy auto-configuration script: a text (the script,
// the script's answer) or the description of why there is none.
//
//   PacOutcome outcome = PacOutcome::failure("the script could not be downloaded");
//   if (!outcome.ok) Report(outcome.error);

#include <string>

namespace platform::proxy {

struct PacOutcome {
    bool ok = false;
    std::string value;
    std::string error;

    static PacOutcome success(std::string value) { return PacOutcome{true, std::move(value), {}}; }
    static PacOutcome failure(std::string error) { return PacOutcome{false, {}, std::move(error)}; }
};

}  // namespace platform::proxy
