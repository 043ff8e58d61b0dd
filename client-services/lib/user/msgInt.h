/*
 * The message facility's process state and per-thread records, shared by
 * its files. Internal to lib/user.
 */
#pragma once

#include "lib/public/msg.h"
#include "lib/public/msgList.h"
#include "lib/public/userlock.h"

/* One thread's state: its pending messages, oldest first, and the link to append at. */
struct MsgThreadRecord {
   MsgList *pending;
   MsgList **pendingTail;
   MsgCallbacks callbacks;
};

/* Sets the facility up on first use; returns its lock. */
MXUserRecLock *MsgModuleInit(void);

/* The calling thread's record, created on first use. */
MsgThreadRecord *MsgGetThreadRecord(void);

/*
 * Frees every thread record and the lock; the next use sets the facility
 * up again. The caller has released the lock.
 */
void MsgModuleShutdown(void);
