#pragma once
// Where the connector leaves the enrolled user's e-mail address it learns from the agent (the
// system information of the service). Implemented by whoever keeps that information.
//
//   class SystemFacts : public EnrolledUserEmailStore { void SetEnrolledUserEmail(...) override; };

#include "sarvik/base/PlatformString.h"

namespace telemetry {

class EnrolledUserEmailStore {
public:
    virtual ~EnrolledUserEmailStore() = default;
    // May be called on any thread.
    virtual void SetEnrolledUserEmail(const sarvik::PlatformString& email) = 0;
};

}  // namespace telemetry
