/*
 * One run of an opened services script with a deadline. The daemon waits
 * for its script, as it always has, but a script that never returns must
 * not hold it for ever: past the deadline the script and its process group
 * get SIGTERM, and SIGKILL once the script has ended or the kill delay has
 * passed, and the run counts as failed; the wait for its end after SIGKILL
 * lasts the kill delay at most. The child runs in a process group
 * of its own, its signals at their defaults and none blocked, with no
 * descriptor of the daemon's but the script's; a file without a "#!" line
 * runs under /bin/sh, as a path-based exec would run it.
 *
 *    char *const argv[] = {path, (char *)"--start", NULL};
 *    int status = ServicesRunScriptFd(fd, path, argv, environment, setup, NULL, &limits);
 *
 * Blocks the calling thread for the whole run; one run at a time, since it
 * catches SIGCHLD for its duration.
 */
#pragma once

#include "clientservices/servicesTimeLimits.h"
#include "lib/public/hostinfoSystem.h"

/*
 * Runs the program open at scriptFd (not close-on-exec) with argv and envp;
 * setup runs in the child before the exec (FALSE ends it with 127). path
 * names the script in the warnings. The raw wait status (after a
 * deadline, that of the signal that ended the script), 0 when the child
 * was reaped elsewhere, -1 when the fork or the wait failed or the script
 * outlived its SIGKILL.
 */
int ServicesRunScriptFd(int scriptFd, const char *path, char *const argv[], char *const envp[],
                        HostinfoChildSetup setup, void *setupData,
                        const ServicesTimeLimits *limits);
