/*
 * Privileges and identities: the calling thread switches between its own
 * identity and the super-user, and the process holds one authorization
 * reference, shared with cooperating processes through its 32-byte external
 * form and used to ask for named rights.
 *
 *    uid_t uid = Id_AcquireSuperUser();      // -1 when already root
 *    int fd = open(path, O_RDONLY);
 *    Id_ReleaseSuperUser(uid);               // nothing for -1
 *
 *    size_t size;
 *    void *form = Id_AuthExportExternalForm(&size);   // caller frees; 32 bytes
 *
 * The identity switch acts on the calling thread only. The authorization
 * reference is created once, published with a compare-and-swap and never
 * freed; any thread.
 */
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "lib/public/csTypes.h"

/* The effective uid before the switch, or -1 when it is already 0. */
uid_t Id_AcquireSuperUser(void);
/* Back to uid (with the real gid); nothing for -1 or when already uid. */
void Id_ReleaseSuperUser(uid_t uid);

/* TRUE when real and effective ids differ or the process is marked set-id. */
Bool Id_RunsWithChangedIds(void);

/* Not offered in this form here: each logs and returns -1. */
int Id_SetGid(gid_t gid);
int Id_SetREUid(uid_t ruid, uid_t euid);
int Id_SetRESUid(uid_t ruid, uid_t euid, uid_t suid);

/* The process's authorization reference (an AuthorizationRef), created on first use; NULL on
 * failure. */
void *IdAuthGet(void);
/* The same reference, created on first use, without IdAuthGet's log line on failure; the aliases
 * are the same entry point again. */
void *IdAuthCreateOnce(void);
void *Id_AuthCreateOnceAlias1(void);
void *Id_AuthCreateOnceAlias2(void);

/* A new copy of the reference's external form and its size (32); NULL on failure. */
void *Id_AuthExportExternalForm(size_t *size);

/*
 * Imports the process's reference from an external form of exactly 32
 * bytes. A second import in one process is fatal.
 */
Bool Id_AuthSet(const void *externalForm, size_t size);

/* TRUE when the named right is granted; prompt may be NULL. */
Bool Id_AuthRequestRight(const char *rightName, const char *prompt, Bool allowInteraction);
