#pragma once
// Misuse of the dispatch layer that cannot be reported as a value (a resume below zero, a group
// left more often than entered) ends the process with a message, as the platform library does.

namespace platform::dispatch {

[[noreturn]] void fatalMisuse(const char* what);

}  // namespace platform::dispatch
