/*
 * The registration protocol's wire, both halves, shared by the daemon
 * (serviceImpl.h) and every client (serviceImplClient.h). One connection
 * registers one lifeline:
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
 *    if (ServiceImplReadOne(connection, &hello) == SERVICE_IMPL_READ_BYTE) ...
 *    ServiceImplRecvFdWarned(connection, &lifeline, WarnAgainstPeer, &peer);
 *
 * Plain calls over one descriptor each; any thread, one caller a
 * connection. No call raises SIGPIPE: a peer that has gone shows as a failed
 * send or write.
 */
#pragma once

#include "lib/public/csTypes.h"

constexpr char SERVICE_IMPL_MESSAGE_BYTE = 0;
constexpr char SERVICE_IMPL_REGISTERED = '1';
constexpr char SERVICE_IMPL_REFUSED = '0';

/* What one ServiceImplReadOne got. */
enum ServiceImplReadResult {
   SERVICE_IMPL_READ_FAILED = 0, /* warned */
   SERVICE_IMPL_READ_END = 1,    /* end of file */
   SERVICE_IMPL_READ_BYTE = 2,
};

/* Reads one byte into *buffer. */
ServiceImplReadResult ServiceImplReadOne(int fd, char *buffer);

/* Writes exactly one byte; FALSE on failure (warned unless the peer is gone). */
Bool ServiceImplWriteOne(int fd, char byte);

/*
 * Sends the registration byte with descriptor; FALSE on failure (warned
 * unless the peer is gone).
 */
Bool ServiceImplSendFd(int fd, int descriptor);

/*
 * Receives the registration byte with exactly one descriptor (received
 * close-on-exec) into *descriptor. FALSE at end of file, on a failed receive
 * and for any other message, whose descriptors are all handed to the closers
 * (platform/userfiles): they came from a peer. The failures are warned.
 */
Bool ServiceImplRecvFd(int fd, int *descriptor);

/* A warning line, whole ("...\n"), for whoever counts it. */
typedef void (*ServiceImplWarn)(void *context, const char *line);

/* ServiceImplRecvFd with its warning lines given to warn instead of the log. */
Bool ServiceImplRecvFdWarned(int fd, int *descriptor, ServiceImplWarn warn, void *context);

/* Clears (blocking TRUE) or sets the non-blocking flag; FALSE after a warning. */
Bool ServiceImplSetBlockingState(int fd, Bool blocking);

/*
 * Closes *fd unless it holds -1 (then TRUE) and sets it to -1. FALSE when the
 * close failed, which also clears *ok when ok is given.
 */
Bool ServiceImplClose(int *fd, Bool *ok);
