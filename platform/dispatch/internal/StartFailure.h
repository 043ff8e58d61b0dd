#pragma once
// The reactor's own descriptors are the one failure a program can hear of as a value: making them
// throws, startSources() (Source.h) answers the error, and everywhere else the throw ends the
// process as platform::base::fatalFailure does.

namespace platform::dispatch {

// Throws std::system_error with errno and `what`.
[[noreturn]] void throwStartFailure(const char* what);

}  // namespace platform::dispatch
