#pragma once
// What the dispatch layer cannot report as a value ends the process with a message, as the
// platform library does: misuse (a resume below zero, a group left more often than entered) and
// a failure nothing can recover from (no thread at all to run work on).

namespace platform::dispatch {

[[noreturn]] void fatalMisuse(const char* what);
[[noreturn]] void fatalFailure(const char* what);

}  // namespace platform::dispatch
