/*
 * Host information and child processes of the client services library:
 * questions about the machine and the running process (executable path,
 * translation, process existence, host name and identity, OS names,
 * processors, memory, load, user) and starting other programs (run and
 * wait, or a detached daemon). The monotonic timer is in hostinfo.h.
 *
 *    char *self = Hostinfo_GetModulePath(1);           // caller frees
 *    const char *argv[] = {path, "--start", NULL};
 *    int status = Hostinfo_ExecuteWait(path, (char *const *)argv, TRUE, NULL, 0);
 *
 * Returned texts are new allocations unless stated. Caches are created once
 * and published atomically; any thread.
 */
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "lib/public/csTypes.h"

/*
 * Runs path with argv in a child whose state is reset (timers, signal
 * actions, descriptors other than 0-2 and keepFds closed). Without wait: 0
 * once started. With wait: the raw wait status, 0 when the child was reaped
 * elsewhere, -1 when the fork or the wait failed. A NULL path gives 1.
 */
int Hostinfo_ExecuteWait(const char *path, char *const argv[], Bool wait, const int *keepFds,
                         size_t numKeepFds);

/*
 * A step run in the child after its state is reset and before the exec;
 * FALSE ends the child with status 127. Must be async-signal-safe.
 */
typedef Bool (*HostinfoChildSetup)(void *data);

/*
 * Hostinfo_ExecuteWait for a program already opened (programFd, executed
 * through the descriptor so the file run is the one that was opened), with
 * its own environment and a child set-up step. Always waits.
 */
int Hostinfo_ExecuteWaitFd(int programFd, char *const argv[], char *const envp[],
                           const int *keepFds, size_t numKeepFds, HostinfoChildSetup setup,
                           void *setupData);

/* Daemon start flag bits. */
constexpr int HOSTINFO_DAEMONIZE_NOCHDIR = 1; // keep the working folder
constexpr int HOSTINFO_DAEMONIZE_NOCLOSE = 2; // no new session, standard descriptors left alone
constexpr int HOSTINFO_DAEMONIZE_EXIT = 4;    // the caller exits with 0 once the daemon runs
constexpr int HOSTINFO_DAEMONIZE_LOCKPID = 8; // lock the PID file and keep it open in the daemon

/*
 * Starts path as a detached daemon (two forks, a new session, "/" as its
 * folder, standard descriptors on /dev/null), writing its pid to pidPath
 * when given. TRUE once its exec succeeded; FALSE with errno set, the PID
 * file removed.
 */
Bool Hostinfo_Daemonize(const char *path, char *const argv[], int flags, const char *pidPath,
                        const int *keepFds, size_t numKeepFds);

/* 1 translated, 0 native, -1 when the query fails. */
int Hostinfo_IsRosetta(void);

/* The running program's path; privilege must be 0 or 1. */
char *Hostinfo_GetModulePath(uint32_t privilege);

/* The file of the loaded image holding address (program or library), UTF-8; NULL if none. */
char *Hostinfo_GetModulePathOfAddress(const void *address);

/* 1 alive, 0 gone, 2 undetermined. The aliases answer the same (the second's first argument
 * is ignored). */
int Hostinfo_QueryProcessExistence(pid_t pid);
int Hostinfo_QueryProcessExistenceAlias1(pid_t pid);
int Hostinfo_QueryProcessExistenceAlias2(const void *ignored, pid_t pid);

/*
 * When the process started, in microseconds on a clock that setting the
 * wall clock does not move (so one process's start time reads the same to
 * every process that asks, before and after a clock change). FALSE with
 * errno when the process is gone or its start cannot be read.
 */
Bool Hostinfo_GetProcessStartTime(pid_t pid, uint64_t *startUs);

/* A process-wide handle slot that nothing sets. */
void *Hostinfo_GetProcessHandle(void);
Bool Hostinfo_CheckProcessHandle(void *handle);

/* The node name when non-empty and UTF-8; NULL otherwise. */
char *Hostinfo_HostName(void);
/* Computed once; not a copy. */
const char *Hostinfo_GetCachedHostName(void);
/* A host-name hash and a hardware identity (first en0-en7 address), cached. */
void Hostinfo_MachineID(uint32_t *hostNameHash, uint64_t *hardwareId);

char *Hostinfo_GetOSFullName(void);
char *Hostinfo_GetOSShortName(void);
char *Hostinfo_GetOSDetails(void);
/* Not a copy. */
const char *Hostinfo_GetOSReleaseText(void);
/* 0 major, 1 minor, 2 patch, 3 extra; 0 above 3. */
int Hostinfo_GetOSVersionPart(unsigned index);
int Hostinfo_GetSystemBitness(void);

int Hostinfo_GetActiveCPUCount(void);
Bool Hostinfo_GetCPUMaxFrequencyMHz(uint32_t *mhz);
char *Hostinfo_GetCPUBrandString(void);
char *Hostinfo_GetHardwareModel(void);
Bool Hostinfo_GetMemoryInfoInPages(unsigned *minimum, unsigned *maximum, unsigned *current);

char *Hostinfo_GetUserName(void);
Bool Hostinfo_GetLoadAverage(uint32_t *load);
void Hostinfo_LogLoadAverage(void);
void Hostinfo_LogMemUsage(void);
void Hostinfo_GetTimeOfDayUS(int64_t *microseconds);
