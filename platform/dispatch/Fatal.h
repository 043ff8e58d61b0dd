#pragma once
// What the dispatch layer cannot report as a value ends the process with a message, as the
// platform library does: misuse (a resume below zero, a group left more often than entered) and
// a failure nothing can recover from (no thread at all to run work on, no descriptor for the
// reactor when a source needs one).
//
// The reactor's own descriptors are the one failure a program can hear of as a value instead:
// making them throws (throwStartFailure), startSources() (Source.h) answers the error, and
// everywhere else the throw ends the process as fatalFailure does.

namespace platform::dispatch {

[[noreturn]] void fatalMisuse(const char* what);
[[noreturn]] void fatalFailure(const char* what);
// Throws std::system_error with errno and `what`.
[[noreturn]] void throwStartFailure(const char* what);

}  // namespace platform::dispatch
