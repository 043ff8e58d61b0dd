/*
 * Integer frequency conversion by multiply-and-shift:
 * converted = ((x * multiplier) >> shift) + addend, with a 96-bit product.
 *
 *    RateConv_Params p;
 *    if (RateConv_Init(1000000000, 24000000, &p)) ticks = RateConv_Apply(&p, ns);
 */
#pragma once

#include <cstdint>

#include "lib/public/csTypes.h"

struct RateConv_Params {
   uint32_t multiplier;
   uint32_t shift;
   int64_t addend;
};

/* Multiplier and shift for inputHz to outputHz (addend 0); FALSE when the ratio is out of range. */
Bool RateConv_Init(uint64_t inputHz, uint64_t outputHz, RateConv_Params *params);

/* The same, with the addend that maps inputBase to outputBase. */
Bool RateConv_ComputeWithOffset(uint64_t inputHz, uint64_t inputBase, uint64_t outputHz,
                                uint64_t outputBase, RateConv_Params *params);

/* ((x * multiplier) >> shift) + addend. */
uint64_t RateConv_Apply(const RateConv_Params *params, uint64_t x);

/* Log lines naming the conversion. */
void RateConv_Dump(const char *prefix, uint64_t inputHz, uint64_t outputHz,
                   const RateConv_Params *params);
void RateConv_DumpWithOffset(const char *prefix, uint64_t inputHz, uint64_t inputBase,
                             uint64_t outputHz, uint64_t outputBase, const RateConv_Params *params);
