/*
 * Prints the reason to stderr and aborts, or throws for a failure the caller may handle.
 */
#include "platform/dispatch/Fatal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace platform::dispatch {

void fatalMisuse(const char* what) {
  std::fprintf(stderr, "dispatch: fatal misuse: %s\n", what);
  std::abort();
}

void fatalFailure(const char* what) {
  std::fprintf(stderr, "dispatch: fatal: %s\n", what);
  std::abort();
}

void throwStartFailure(const char* what) {
  // Call it right after the failed call, before anything else changes errno.
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace platform::dispatch
