/*
 * Host name and machine identity of the host-information module (public
 * header lib/public/hostinfoSystem.h): the node name, a hash of it and the
 * first en0-en7 link-level address, each computed once and published
 * atomically.
 */
#include "lib/public/hostinfoSystem.h"

#include <sys/utsname.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "lib/misc/hostinfoInt.h"
#include "lib/public/codeset.h"
#include "lib/public/err.h"
#include "lib/public/log.h"
#include "lib/public/str.h"
#include "lib/public/util.h"
#include "platform/host/HostFacts.h"

using platform::host::HostFacts;

static std::atomic<char *> cachedHostName{NULL};
static std::atomic<uint32_t *> cachedHostHash{NULL};
static std::atomic<uint64_t *> cachedHardwareId{NULL};

char *
Hostinfo_HostName(void)
{
   struct utsname names;

   if (uname(&names) != 0 || names.nodename[0] == '\0' ||
       !CodeSet_IsValidUTF8String(names.nodename)) {
      return NULL;
   }
   return Util_SafeStrdup(names.nodename);
}

const char *
Hostinfo_GetCachedHostName(void)
{
   char *name = cachedHostName.load();

   return name != NULL ? name : PublishOnce(cachedHostName, Hostinfo_HostName());
}

static uint32_t
HostNameHash(void)
{
   char *name = Hostinfo_HostName();
   uint32_t hash = 5381;

   if (name == NULL) {
      Warning("%s Hostinfo_HostName failure; providing default.\n", "Hostinfo_MachineID");
      return 0;
   }
   for (const unsigned char *p = (const unsigned char *)name; *p != '\0'; p++) {
      hash = hash * 33 + *p;
   }
   free(name);
   return hash;
}

/*
 * The first of en0 to en7 with a link-level address, as bytes 0-5; 0 when
 * none, and 0 after the warnings when the interface list cannot be read.
 */
static uint64_t
ObtainHardwareID(void)
{
   for (unsigned i = 0; i < 8; i++) {
      char name[8];
      std::error_code ec;

      Str_Sprintf(name, sizeof name, "en%u", i);
      auto address = HostFacts::linkLevelAddress(name, ec);
      if (ec) {
         Warning("%s getifaddrs failure: %s.\n", __FUNCTION__, Err_ErrnoToString(ec.value()));
         Warning("%s ObtainHardwareID failure (%s); providing default.\n", "Hostinfo_MachineID",
                 Err_ErrnoToString(ec.value()));
         return 0;
      }
      if (address) {
         uint64_t id = 0;

         memcpy(&id, address->data(), address->size());
         return id;
      }
   }
   return 0;
}

void
Hostinfo_MachineID(uint32_t *hostNameHash, uint64_t *hardwareId)
{
   uint32_t *hash = cachedHostHash.load();
   uint64_t *hardware = cachedHardwareId.load();

   if (hash == NULL) {
      uint32_t *fresh = (uint32_t *)Util_SafeMalloc(sizeof *fresh);

      *fresh = HostNameHash();
      hash = PublishOnce(cachedHostHash, fresh);
   }
   if (hardware == NULL) {
      uint64_t *fresh = (uint64_t *)Util_SafeMalloc(sizeof *fresh);

      *fresh = ObtainHardwareID();
      hardware = PublishOnce(cachedHardwareId, fresh);
   }
   *hostNameHash = *hash;
   *hardwareId = *hardware;
}
