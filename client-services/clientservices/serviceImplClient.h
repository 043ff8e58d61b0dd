/*
 * The registration protocol of the client services daemon, and its client
 * half (the daemon's half is in serviceImpl.h). One connection registers one
 * lifeline:
 *
 *    daemon -> client   one byte, SERVICE_IMPL_MESSAGE_BYTE
 *    client -> daemon   one byte carrying exactly one descriptor (SCM_RIGHTS):
 *                       the lifeline
 *    daemon -> client   SERVICE_IMPL_REGISTERED or SERVICE_IMPL_REFUSED, then
 *                       it closes the connection
 *
 * The registration lasts while the lifeline is open and silent; its end of
 * file, or a byte written into it, ends it.
 *
 *    int lifeline[2];
 *    pipe(lifeline);                                    // the client keeps lifeline[1]
 *    int connection = ServiceImplConnect("/var/run/zcs.sock");
 *    char reply = ServiceImplRegister(connection, lifeline[0]);
 *
 * Plain calls over one descriptor each; any thread, one caller a connection.
 * No call raises SIGPIPE: a daemon that has gone shows as a failed send.
 */
#pragma once

#include "clientservices/serviceImplWire.h"
#include "lib/public/csTypes.h"

/*
 * A new connection to the daemon's socket at path, closed across exec; -1
 * with errno set when it cannot be made (ENAMETOOLONG for a path that does
 * not fit a socket address).
 */
int ServiceImplConnect(const char *path);

/*
 * One whole registration of lifeline on a connected socket: the daemon's
 * reply byte, or 0 when it hung up or a read or send failed before it
 * replied. The lifeline stays the caller's to close.
 */
char ServiceImplRegister(int connection, int lifeline);
