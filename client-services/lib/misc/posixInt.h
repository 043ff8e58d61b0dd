/*
 * Internal to lib/misc: helpers the POSIX wrappers share with other modules
 * that hand converted argument lists to the system.
 */
#pragma once

/* Frees a NULL-terminated list of strings and the list itself; NULL does nothing. */
void PosixFreeList(char **list);
