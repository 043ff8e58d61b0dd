/*
 * Fixed-point base-2 and base-10 logarithms: the integer part is the index
 * of the highest set bit, the fraction comes from a 256-entry table of
 * log2(1 + i/256), interpolated linearly over the bits below the table's.
 */
#include "lib/public/fixedPoint.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kOne = 0x10000;
constexpr uint32_t kLog2Of10 = 217705;

struct Log2Table {
   int32_t fraction[256];
   Log2Table()
   {
      for (int i = 0; i < 256; i++) {
         fraction[i] = static_cast<int32_t>(std::floor(65536.0 * std::log2(1.0 + i / 256.0)));
      }
   }
};

const Log2Table kTable;

} // namespace

void
FixedPoint_Log2(uint64_t x, int32_t *numerator, uint32_t *denominator)
{
   *denominator = kOne;
   if (x == 0) {
      *numerator = -static_cast<int32_t>(kOne);
      return;
   }
   int n = 63 - __builtin_clzll(x);
   const int32_t *table = kTable.fraction;

   if (n < 9) {
      unsigned i = static_cast<unsigned>((x << (8 - n)) & 0xFF);
      *numerator = n * static_cast<int32_t>(kOne) + table[i];
      return;
   }
   int s = std::min(n - 8, 16);
   uint64_t below = (x >> (n - 8 - s)) & ((uint64_t{1} << (8 + s)) - 1);
   unsigned i = static_cast<unsigned>(below >> s);
   int64_t f = static_cast<int64_t>(below & ((uint64_t{1} << s) - 1));
   int64_t value = int64_t{n} * kOne + table[i];
   if (i != 255) {
      value += (int64_t{table[i + 1] - table[i]} * f) >> s;
   }
   *numerator = static_cast<int32_t>(value);
}

void
FixedPoint_Log10(uint64_t x, int32_t *numerator, uint32_t *denominator)
{
   FixedPoint_Log2(x, numerator, denominator);
   *denominator = kLog2Of10;
}
