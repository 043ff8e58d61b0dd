/*
 * The daemon's privilege switch (serviceImpl.h): the effective uid of the
 * loop's thread alone.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "clientservices/serviceImpl.h"
#include "lib/public/log.h"

static uid_t savedEffectiveUid = 0;

/*
 * The effective uid of the calling thread alone. The C library's seteuid
 * changes every thread's and waits until each has taken the change, which a
 * closer inside a close that never returns does not.
 */
static int
ServiceImplSetThreadEuid(uid_t uid)
{
   return (int)syscall(SYS_setresuid, (uid_t)-1, uid, (uid_t)-1);
}

void
ServiceImpl_PrivLower(void)
{
   savedEffectiveUid = geteuid();
   if (ServiceImplSetThreadEuid(getuid()) != 0) {
      Warning("%s: seteuid errno %d.\n", __FUNCTION__, errno);
   }
}

void
ServiceImpl_PrivRaise(void)
{
   if (ServiceImplSetThreadEuid(savedEffectiveUid) != 0) {
      Warning("%s: seteuid errno %d.\n", __FUNCTION__, errno);
   }
}
