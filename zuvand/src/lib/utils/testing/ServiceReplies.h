#pragma once
// Test support: the replies a running tools/tlm_service reports, one "reply <document>" line
// each, taken in the order they came while its other lines stay queued.
//
//   auto service = zv::testing::ChildProcess::Start(path, {"kv7etlm"});
//   ...
//   EXPECT_EQ(telemetry::testing::NextServiceReply(*service, 5s), expectedDocument);

#include <chrono>
#include <optional>
#include <string>

#include "testing/ChildProcess.h"

namespace telemetry::testing {

// The next reply's document; nothing when none came in time.
std::optional<std::string> NextServiceReply(zv::testing::ChildProcess& service, std::chrono::milliseconds timeout);

}  // namespace telemetry::testing
