/*
 * The message facility's set-up and the per-thread pending messages. A
 * thread's record lives in a process-wide table keyed by its thread handle;
 * the table and the lock are created once on first use. Pending messages are
 * appended at the tail so the list runs oldest first, the reverse of a
 * MsgList built by MsgList_Append.
 */
#include "lib/public/msg.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "lib/public/csVerify.h"
#include "lib/public/hashTable.h"
#include "lib/public/log.h"
#include "lib/public/thread.h"
#include "lib/public/util.h"
#include "lib/user/msgInt.h"

namespace {

constexpr MX_Rank kMsgLockRank = 0xFEFFFFFF;
constexpr uint32_t kThreadBuckets = 128;

std::atomic<MXUserRecLock *> gMsgLock{nullptr};
std::atomic<HashTable *> gThreads{nullptr};

void
FreeThreadRecord(void *value)
{
   MsgThreadRecord *record = static_cast<MsgThreadRecord *>(value);

   MsgList_Free(record->pending);
   free(record);
}

const void *
ThreadKey(void)
{
   return reinterpret_cast<const void *>(static_cast<uintptr_t>(Thread_Self()));
}

void
AppendPending(MsgThreadRecord *record, MsgList *messages)
{
   *record->pendingTail = messages;
   while (*record->pendingTail != NULL) {
      record->pendingTail = &(*record->pendingTail)->next;
   }
}

MsgList *
TakePending(MsgThreadRecord *record)
{
   MsgList *pending = record->pending;

   record->pending = NULL;
   record->pendingTail = &record->pending;
   return pending;
}

} // namespace

MXUserRecLock *
MsgModuleInit(void)
{
   MXUserRecLock *lock = MXUser_CreateSingletonRecLock(&gMsgLock, "msgLock", kMsgLockRank);

   if (gThreads.load(std::memory_order_acquire) == NULL) {
      MXUser_AcquireRecLock(lock);
      HashTable_AllocOnce(&gThreads, kThreadBuckets, HASH_INT_KEY | HASH_FLAG_ATOMIC,
                          FreeThreadRecord);
      MXUser_ReleaseRecLock(lock);
   }
   return lock;
}

/*
 * Look-ups run under the lock too: a record leaves the table only under it
 * (Msg_ForgetThread), and a chain must not change under a reader.
 */
MsgThreadRecord *
MsgGetThreadRecord(void)
{
   MXUserRecLock *lock = MsgModuleInit();
   HashTable *threads = gThreads.load(std::memory_order_acquire);
   void *found;

   MXUser_AcquireRecLock(lock);
   if (!HashTable_Lookup(threads, ThreadKey(), &found)) {
      MsgThreadRecord *record =
         static_cast<MsgThreadRecord *>(Util_SafeMalloc(sizeof(MsgThreadRecord)));
      record->pending = NULL;
      record->pendingTail = &record->pending;
      record->callbacks = MsgCallbacks{};
      VERIFY(HashTable_Insert(threads, ThreadKey(), record));
      found = record;
   }
   MXUser_ReleaseRecLock(lock);
   return static_cast<MsgThreadRecord *>(found);
}

void
Msg_Append(const char *format, ...)
{
   va_list arguments;

   va_start(arguments, format);
   Msg_AppendV(format, arguments);
   va_end(arguments);
}

void
Msg_AppendV(const char *format, va_list arguments)
{
   AppendPending(MsgGetThreadRecord(), MsgList_VCreate(format, arguments));
}

void
Msg_AppendText(const char *text)
{
   AppendPending(MsgGetThreadRecord(), MsgList_CreateStr(text));
}

void
Msg_AppendMsgList(const MsgList *list)
{
   /* A list runs newest first; the pending messages oldest first. */
   MsgList *oldestFirst = NULL;
   MsgList *copy = MsgList_Duplicate(list);

   while (copy != NULL) {
      MsgList *next = copy->next;
      copy->next = oldestFirst;
      oldestFirst = copy;
      copy = next;
   }
   AppendPending(MsgGetThreadRecord(), oldestFirst);
}

Bool
Msg_HasPending(void)
{
   return MsgGetThreadRecord()->pending != NULL;
}

const MsgList *
Msg_PeekPending(void)
{
   return MsgGetThreadRecord()->pending;
}

MsgList *
Msg_TakePending(void)
{
   return TakePending(MsgGetThreadRecord());
}

void
Msg_Reset(Bool log)
{
   MsgList *pending = TakePending(MsgGetThreadRecord());

   if (log) {
      Log("%s:%s%s\n", "Msg_Reset", "", "");
      MsgList_Log(pending);
      Log("----------------------------------------\n");
   }
   MsgList_Free(pending);
}

void
Msg_LogPending(void)
{
   MsgList *pending = TakePending(MsgGetThreadRecord());

   MsgList_Log(pending);
   MsgList_Free(pending);
}

void
Msg_ForgetThread(void)
{
   MXUserRecLock *lock = gMsgLock.load(std::memory_order_acquire);

   /* After a shut-down there is no record to forget; do not set the facility up again. */
   if (lock == NULL || gThreads.load(std::memory_order_acquire) == NULL) {
      return;
   }
   MXUser_AcquireRecLock(lock);
   HashTable_Delete(gThreads.load(std::memory_order_acquire), ThreadKey());
   MXUser_ReleaseRecLock(lock);
}

void
Msg_SetThreadCallbacks(const MsgCallbacks *callbacks)
{
   MsgGetThreadRecord()->callbacks = *callbacks;
}

void
Msg_GetThreadCallbacks(MsgCallbacks *callbacks)
{
   *callbacks = MsgGetThreadRecord()->callbacks;
}

void
MsgModuleShutdown(void)
{
   MXUserRecLock *lock = gMsgLock.exchange(NULL, std::memory_order_acq_rel);
   HashTable *threads = gThreads.exchange(NULL, std::memory_order_acq_rel);

   if (threads != NULL) {
      HashTable_Free(threads);
   }
   MXUser_DestroyRecLock(lock);
}
