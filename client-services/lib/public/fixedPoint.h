/*
 * Fixed-point logarithms in 16.16 form, for statistics that must not use
 * floating point: numerator / denominator is the logarithm.
 */
#pragma once

#include <cstdint>

/* log2(x): denominator 0x10000; x = 0 gives -1.0 (numerator -65536). */
void FixedPoint_Log2(uint64_t x, int32_t *numerator, uint32_t *denominator);

/* log10(x): the same numerator over 217705 (65536 x log2(10), truncated). */
void FixedPoint_Log10(uint64_t x, int32_t *numerator, uint32_t *denominator);
