/*
 * Simple case folding of UTF-16 units (private to the Unicode module): the
 * unit a case-insensitive comparison compares in place of the given one.
 * The table is generated (see gen/).
 */
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t UnicodeSimpleCaseFold(uint16_t unit);
