/*
 * Random bytes from the operating system and the library's deterministic
 * generators: the PCG XSH-RR 64/32 generator, Park and Miller's minimal
 * standard generator without division, and Matsumoto and Kurita's TT800
 * twisted GFSR generator with its published initial words.
 */
#include "lib/public/random.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "lib/public/err.h"
#include "lib/public/log.h"
#include "lib/public/util.h"

namespace {

const char kRandomDevice[] = "/dev/urandom";
const char kTag[] = "RandomBytesPosix";
constexpr uint64_t kPcgMultiplier = 6364136223846793005ULL;

constexpr uint32_t kTwistedInitialWords[25] = {
   0x95f24dab, 0x0b685215, 0xe76ccae7, 0xaf3ec239, 0x715fad23, 0x24a590ad, 0x69e4b5ef,
   0xbf456141, 0x96bc1b7b, 0xa7bdf825, 0xc1de75b7, 0x8858a9c9, 0x2da87693, 0xb657f9dd,
   0xffdc8a9f, 0x8121da71, 0x8b823ecb, 0x885d05f5, 0x4e20cd47, 0x5a9ad5d9, 0x512c0c03,
   0xea857ccd, 0x4cc1d30f, 0x8891a8a1, 0xa6b7aadb,
};
static_assert(sizeof(RandomTwistedState) == 108, "TT800 state is 25 words and two indices");

uint32_t PcgStep(uint64_t *state, uint64_t increment);

} // namespace

// Succeeds only when the whole buffer is filled. After a FALSE from the read loop the buffer may
// hold some new bytes and some old ones, so callers must not use it. A size of 0 still opens and
// closes the device and returns TRUE.
Bool
RandomBytesPosix(size_t size, void *buffer)
{
   int fd = open(kRandomDevice, O_RDONLY | O_CLOEXEC);
   char *p = static_cast<char *>(buffer);
   size_t missing = size;

   if (fd == -1) {
      Log("%s: failed to open %s: %s\n", kTag, kRandomDevice, Err_ErrnoToString(errno));
      return FALSE;
   }
   while (missing > 0) {
      ssize_t n = read(fd, p, missing);
      // A signal arrived before any byte was read, so p and missing still hold and the same read
      // is repeated.
      if (n == -1 && errno == EINTR) {
         continue;
      }
      if (n == -1) {
         // Saved before close, which may set errno itself and hide the reason of the failed read.
         int error = errno;
         close(fd);
         Log("%s: %zu byte read failed while reading from %s: %s\n", kTag, missing, kRandomDevice,
             Err_ErrnoToString(error));
         return FALSE;
      }
      // Without this exit a read that brings nothing would leave missing unchanged and the loop
      // would never end.
      if (n == 0) {
         close(fd);
         Log("%s: zero length read while reading from %s\n", kTag, kRandomDevice);
         return FALSE;
      }
      p += n;
      missing -= static_cast<size_t>(n);
   }
   if (close(fd) == -1) {
      Log("%s: failed to close %s: %s\n", kTag, kRandomDevice, Err_ErrnoToString(errno));
   }
   return TRUE;
}

uint32_t
Random_PcgNext32(uint64_t *state)
{
   // The increment comes from the address of the state, so equal state values at different
   // addresses give different sequences. The low bit is set because the generator reaches its full
   // period of 2^64 only with an odd increment.
   return PcgStep(state, reinterpret_cast<uintptr_t>(state) | 1);
}

uint64_t
Random_PcgNext64(uint64_t *state)
{
   // Drawn in a statement of its own so that the first number is the high half; within one
   // expression the order of the two calls would be unspecified.
   uint64_t high = Random_PcgNext32(state);
   return (high << 32) | Random_PcgNext32(state);
}

uint32_t
Random_PcgStreamNext32(RandomPcgStream *generator)
{
   return PcgStep(&generator->state, generator->increment);
}

uint64_t
Random_PcgStreamNext64(RandomPcgStream *generator)
{
   uint64_t high = Random_PcgStreamNext32(generator);
   return (high << 32) | Random_PcgStreamNext32(generator);
}

uint32_t
Random_PcgSeed(RandomPcgStream *generator, uint64_t initialState, uint64_t sequence)
{
   // The shift drops the top bit of sequence, so two values that differ only there select the same
   // stream.
   generator->increment = (sequence << 1) | 1;
   // Equals one step from state 0, which leaves just the increment, followed by adding
   // initialState.
   generator->state = generator->increment + initialState;
   return Random_PcgStreamNext32(generator);
}

uint32_t
Random_MinStdNext(uint32_t seed)
{
   // 33614 is 2 * 16807, so the upper word of p holds 16807 * seed from bit 31 up and the halved
   // lower word its low 31 bits. Their sum is congruent to the product modulo 2^31 - 1. Seed 1
   // gives 0 + 16807.
   uint64_t p = uint64_t{seed} * 33614;
   uint32_t q = static_cast<uint32_t>(p >> 32) + (static_cast<uint32_t>(p) >> 1);

   // Clearing bit 31 and adding 1 subtracts 2^31 - 1. Seeds 0 and 2^31 - 1 return themselves, so a
   // useful seed lies between them.
   if (q & 0x80000000u) {
      q = (q & 0x7FFFFFFFu) + 1;
   }
   return q;
}

RandomTwistedState *
Random_TwistedSeed(uint32_t seed)
{
   RandomTwistedState *state = static_cast<RandomTwistedState *>(Util_SafeMalloc(sizeof *state));

   for (int k = 0; k < 25; k++) {
      state->words[k] = kTwistedInitialWords[k] ^ seed;
   }
   // The first call wraps i to 0 and moves j to 7; from then on j stays seven places ahead of i,
   // modulo 25.
   state->i = 24;
   state->j = 6;
   return state;
}

uint32_t
Random_TwistedNext(RandomTwistedState *state)
{
   state->i = state->i == 24 ? 0 : state->i + 1;
   state->j = state->j == 24 ? 0 : state->j + 1;
   uint32_t x = state->words[state->i];
   uint32_t y = (x >> 1) ^ state->words[state->j] ^ ((x & 1) ? 0x8EBFD028u : 0);
   // The recurrence needs the word as it is here; the masks and shifts below change only the
   // returned number.
   state->words[state->i] = y;
   y ^= (y << 7) & 0x2B5B2500u;
   y ^= (y << 15) & 0xDB8B0000u;
   return y ^ (y >> 16);
}

Bool
Random_IsNonZero(uint64_t value)
{
   return value != 0;
}

namespace {

uint32_t
PcgStep(uint64_t *state, uint64_t increment)
{
   uint64_t old = *state;

   *state = old * kPcgMultiplier + increment;
   uint32_t xorShifted = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
   // The top five bits of the old state choose a rotation from 0 to 31.
   uint32_t rotation = static_cast<uint32_t>(old >> 59);
   // The mask turns a left shift of 32, undefined for a 32-bit value, into 0 when rotation is 0.
   return (xorShifted >> rotation) | (xorShifted << ((0u - rotation) & 31));
}

} // namespace
