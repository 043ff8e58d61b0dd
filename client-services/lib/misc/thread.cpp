/*
 * Per-thread identity: the system's thread id as the platform reports it,
 * and a name buffer and a signal-nesting counter in thread-local storage,
 * so each thread sees only its own.
 */
#include "lib/public/thread.h"

#include <cstring>

#include "lib/public/csVerify.h"
#include "lib/public/str.h"
#include "platform/thread/ThreadId.h"

namespace {

constexpr size_t kNameBytes = 32;

struct ThreadBlock {
   int32_t signalNesting;
   char name[kNameBytes];
};

thread_local ThreadBlock gThreadBlock;

} // namespace

pthread_t
Thread_Self(void)
{
   return pthread_self();
}

uint64_t
Thread_NumericId(void)
{
   uint64_t id = 0;
   int error = pthread_threadid_np(nullptr, &id);

   /* Asking about the calling thread itself cannot fail. */
   VERIFY(error == 0);
   return id;
}

const char *
Thread_CurrentName(void)
{
   if (gThreadBlock.name[0] == '\0') {
      Str_Snprintf(gThreadBlock.name, kNameBytes, "host-%llu",
                   static_cast<unsigned long long>(Thread_NumericId()));
   }
   return gThreadBlock.name;
}

void
Thread_NameSet(const char *name)
{
   size_t length = strnlen(name, kNameBytes - 1);

   memcpy(gThreadBlock.name, name, length);
   gThreadBlock.name[length] = '\0';
}

void
Thread_NameSetWithId(const char *prefix)
{
   Str_Snprintf(gThreadBlock.name, kNameBytes, "%s-%llu", prefix,
                static_cast<unsigned long long>(Thread_NumericId()));
}

const char *
Thread_NameClear(void)
{
   memset(gThreadBlock.name, 0, kNameBytes);
   return gThreadBlock.name;
}

void
Thread_SignalNesting(Bool entering)
{
   gThreadBlock.signalNesting += entering ? 1 : -1;
}

Bool
Thread_InSignal(void)
{
   return gThreadBlock.signalNesting > 0;
}
