/*
 * The registration slot of the product location look-up (public header
 * lib/public/locationHook.h). Release and acquire order pair a registration
 * with the first look-up through it on another thread.
 */
#include "lib/public/locationHook.h"

#include <atomic>

static std::atomic<LocationLookupFunction> registeredLookup{nullptr};

void
Location_SetLookupFunction(LocationLookupFunction lookup)
{
   registeredLookup.store(lookup, std::memory_order_release);
}

LocationLookupFunction
Location_GetLookupFunction(void)
{
   return registeredLookup.load(std::memory_order_acquire);
}
