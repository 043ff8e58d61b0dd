/*
 * The start and stop steps of the client services daemon: the
 * application's services script, run as root, and the removal of the
 * Services folder. The script is only run after a check that nobody but
 * root can have put it or any folder above it in place.
 */
#pragma once

#include "lib/public/csTypes.h"

/*
 * Runs the services script with one argument as root; TRUE when it exited
 * with 0. One that outlives its deadline is ended (servicesScriptRun.h)
 * and counts as failed.
 */
Bool RunServicesScript(const char *argument);

Bool ServicesStart(void);
/* "--stop", then the Services folder goes (also after a failed script). */
Bool ServicesStop(void);

/* TRUE when path cannot be examined or is not owned by user and group 0. */
Bool ServicesFileNotRootOwned(const char *path);

/* Copies source to destination owned by root with mode; 0 on success, 1 on failure. */
int ServicesCopyFile(const char *source, const char *destination, int mode);

/*
 * Opens the script for running: a regular file owned by root, not writable
 * by group or others, opened without following a link or waiting for a
 * writer (a FIFO is refused at once), below folders that only root can
 * write. The descriptor (blocking, not close-on-exec), or -1 after a
 * warning.
 */
int ServicesOpenTrustedScript(const char *path);
