#include "platform/dispatch/Fatal.h"

#include <cstdio>
#include <cstdlib>

namespace platform::dispatch {

void fatalMisuse(const char* what) {
  std::fprintf(stderr, "dispatch: fatal misuse: %s\n", what);
  std::abort();
}

void fatalFailure(const char* what) {
  std::fprintf(stderr, "dispatch: fatal: %s\n", what);
  std::abort();
}

}  // namespace platform::dispatch
