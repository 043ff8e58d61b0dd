/*
 * The pieces the Unicode layer's fuzz target shares between its files: the
 * check that ends a run on a broken promise, and the checks of the string
 * operations, the unescaping and the encoding names (unicodeStrings_fuzz.cpp)
 * that the target's entry point (unicode_fuzz.cpp) calls.
 *
 * One thread; used by that target only.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/fuzz/fuzzInput.h"

inline void
Require(bool condition, const char *what, const std::string &input)
{
   if (!condition) {
      fprintf(stderr, "unicode check failed: %s (input of %zu bytes)\n", what, input.size());
      abort();
   }
}

/* A returned string as a std::string, freed. */
inline std::string
Take(char *text)
{
   Require(text != NULL, "a string is returned", "");
   std::string taken = text;
   free(text);
   return taken;
}

/* Both texts valid UTF-8 without NUL; positions and lengths from the input. */
void CheckStringOperations(FuzzInput &in, const std::string &first, const std::string &second);

/* Any bytes: unescaped when they keep the unescaping's rules. */
void CheckUnescaping(const std::string &bytes);

/* Names from the input and the table's values. */
void CheckNames(FuzzInput &in, const std::string &bytes);
