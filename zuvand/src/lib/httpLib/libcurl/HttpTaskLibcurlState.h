#pragma once
// Where one transfer task of a libcurl session stands. Set by the session only.
//
//   AwaitingProxy -> Ready -> Running -> Finished
//   AwaitingProxy | Ready | Running -> CancelRequested -> Cancelled

#include <cstdint>

namespace telemetry {

enum class HttpTaskLibcurlState : int32_t {
    AwaitingProxy = 0,  // made, proxy resolution pending
    Ready = 1,          // waiting for the event loop
    Running = 2,        // added to the multi handle
    CancelRequested = 3,
    Finished = 4,
    Cancelled = 5,
};

}  // namespace telemetry
