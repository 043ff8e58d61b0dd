#pragma once
// Records carry single-precision fields, and JSON writers print their numbers as doubles: a float
// widened as it is prints the double's digits of the same value (23.59000015258789). These read a
// float as the double nearest to the float's own shortest text, which prints as 23.59.

namespace macosnative {

// Infinities and NaN are widened unchanged.
double shortestDouble(float value);

}  // namespace macosnative
