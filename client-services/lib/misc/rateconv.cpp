/*
 * Frequency conversion parameters: the ratio of the two frequencies split
 * into a 32-bit mantissa and a shift, so a conversion is one multiplication
 * and one shift of a 96-bit product.
 */
#include "lib/public/rateconv.h"

#include <cmath>

#include "lib/public/log.h"

// Leaves params untouched when it returns FALSE. Going from 1000 Hz to 500 Hz, the ratio 0.5 has
// mantissa 0.5 and exponent 0, which gives multiplier 2^31 and shift 32, so x = 10 becomes 5. An
// outputHz of 0 is accepted and converts every x to 0.
Bool
RateConv_Init(uint64_t inputHz, uint64_t outputHz, RateConv_Params *params)
{
   int exponent;

   if (inputHz == 0) {
      return FALSE; /* no ratio to take */
   }
   double mantissa =
      std::frexp(static_cast<double>(outputHz) / static_cast<double>(inputHz), &exponent);

   // Keeps the shift, 32 - exponent, within 0 to 63.
   if (exponent > 32 || exponent < -31) {
      return FALSE;
   }
   // A nonzero mantissa is at least 0.5, so the multiplier has its bit 31 set and uses the full 32
   // bits of precision. Adding 0.5 rounds to the nearest integer.
   uint64_t multiplier = static_cast<uint64_t>(mantissa * 4294967296.0 + 0.5);
   if (multiplier > UINT32_MAX) {
      /* A mantissa just below 1 rounded up to 2^32: the same ratio one bit lower. */
      if (exponent == 32) {
         // Raising the exponent to 33 would make the shift negative.
         return FALSE;
      }
      multiplier >>= 1;
      exponent++;
   }
   params->multiplier = static_cast<uint32_t>(multiplier);
   params->shift = static_cast<uint32_t>(32 - exponent);
   params->addend = 0;
   return TRUE;
}

Bool
RateConv_ComputeWithOffset(uint64_t inputHz, uint64_t inputBase, uint64_t outputHz,
                           uint64_t outputBase, RateConv_Params *params)
{
   if (!RateConv_Init(inputHz, outputHz, params)) {
      return FALSE;
   }
   unsigned __int128 product = static_cast<unsigned __int128>(inputBase) * params->multiplier;
   uint64_t converted = static_cast<uint64_t>(product >> params->shift);
   // Adds the highest bit that the shift dropped, which rounds the converted base to nearest. With
   // a shift of 0 nothing was dropped, and shift - 1 would be no valid count.
   if (params->shift > 0) {
      converted += static_cast<uint64_t>((product >> (params->shift - 1)) & 1);
   }
   // The subtraction wraps when converted is larger than outputBase, and the cast reads it as a
   // negative offset. RateConv_Apply adds it back modulo 2^64.
   params->addend = static_cast<int64_t>(outputBase - converted);
   return TRUE;
}

uint64_t
RateConv_Apply(const RateConv_Params *params, uint64_t x)
{
   unsigned __int128 product = static_cast<unsigned __int128>(x) * params->multiplier;

   return static_cast<uint64_t>(product >> params->shift) + static_cast<uint64_t>(params->addend);
}

void
RateConv_Dump(const char *prefix, uint64_t inputHz, uint64_t outputHz,
              const RateConv_Params *params)
{
   Log("%s %lluHz -> %lluHz\n", prefix, static_cast<unsigned long long>(inputHz),
       static_cast<unsigned long long>(outputHz));
   Log("%s ((x * %u) >> %u)\n", prefix, params->multiplier, params->shift);
}

void
RateConv_DumpWithOffset(const char *prefix, uint64_t inputHz, uint64_t inputBase, uint64_t outputHz,
                        uint64_t outputBase, const RateConv_Params *params)
{
   Log("%s %llu @ %lluHz -> %llu @ %lluHz\n", prefix, static_cast<unsigned long long>(inputBase),
       static_cast<unsigned long long>(inputHz), static_cast<unsigned long long>(outputBase),
       static_cast<unsigned long long>(outputHz));
   Log("%s ((x * %u) >> %u) + %lld\n", prefix, params->multiplier, params->shift,
       static_cast<long long>(params->addend));
}
