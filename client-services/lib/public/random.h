/*
 * Random numbers of the client services library: bytes from the operating
 * system for anything secret, and three deterministic generators for
 * everything else (PCG32, Park-Miller minimal standard, TT800). The
 * generators keep no global state; callers that share one serialise it.
 *
 *    RandomPcgStream g;
 *    Random_PcgSeed(&g, 42, 54);
 *    uint32_t r = Random_PcgStreamNext32(&g);
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/public/csTypes.h"

/* Fills buffer from "/dev/urandom"; TRUE on success (failures are logged). */
Bool RandomBytesPosix(size_t size, void *buffer);

/* PCG32 whose increment is the state word's own address with bit 0 set. */
uint32_t Random_PcgNext32(uint64_t *state);
uint64_t Random_PcgNext64(uint64_t *state); // two steps, the first output high

/* PCG32 with an explicit stream. */
struct RandomPcgStream {
   uint64_t state;
   uint64_t increment; // always odd
};

uint32_t Random_PcgStreamNext32(RandomPcgStream *generator);
uint64_t Random_PcgStreamNext64(RandomPcgStream *generator);

/* Seeds generator for one stream (sequence) and returns its first output. */
uint32_t Random_PcgSeed(RandomPcgStream *generator, uint64_t initialState, uint64_t sequence);

/* seed x 16807 mod (2^31 - 1); seeds from 1 to 2^31 - 2. */
uint32_t Random_MinStdNext(uint32_t seed);

/* TT800 state: 25 words and two indices (108 bytes), owned by the caller (free()). */
struct RandomTwistedState {
   uint32_t words[25];
   uint32_t i;
   uint32_t j;
};

RandomTwistedState *Random_TwistedSeed(uint32_t seed);
uint32_t Random_TwistedNext(RandomTwistedState *state);

Bool Random_IsNonZero(uint64_t value);
