/*
 * Prints one line to standard error, flushes it and aborts; the entry points differ in the
 * component and kind they pass on, and a caller's own last words run before that.
 */
#include "platform/base/Fatal.h"

#include <cstdio>
#include <cstdlib>

namespace platform::base {
namespace {

[[noreturn]] void stop(const char* file, int line, const char* component, const char* kind, const char* what) {
    // An empty component drops its separator as well, so the plain kind prints "Here.cpp:7: state
    // broken".
    std::fprintf(stderr, "%s:%d: %s%s%s%s\n", file, line, component, *component != '\0' ? ": " : "", kind, what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

void fatal(const char* what, const char* file, int line, LastWords lastWords) {
    if (lastWords != nullptr) {
        lastWords(what, file, line);
    }
    // Also where last words that came back end.
    stop(file, line, "", "", what);
}

void fatalMisuse(const char* component, const char* what, const char* file, int line) {
    stop(file, line, component, "fatal misuse: ", what);
}

void fatalFailure(const char* component, const char* what, const char* file, int line) {
    stop(file, line, component, "fatal: ", what);
}

}  // namespace platform::base
