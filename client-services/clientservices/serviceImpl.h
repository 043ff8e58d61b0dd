/*
 * The client services daemon: a single-threaded loop over an event queue
 * that serves a listening socket, a keep-alive descriptor and every client
 * lifeline. The first registered lifeline runs the start callback; the end
 * of the last runs the stop callback and ends the loop. One process serves
 * one start/stop cycle.
 *
 *    return ServiceImpl_Daemon(argc, argv, 2, "/Library/Logs/x.log", ServicesStart, ServicesStop);
 *
 * Registration protocol, one connection each (serviceImplClient.h, with the
 * client half): the daemon sends one byte; the client sends one byte with
 * exactly one descriptor (SCM_RIGHTS); the daemon answers "1" (registered)
 * or "0" (refused) and closes. A connection that sends nothing is closed at
 * its deadline without delaying any other. SIGTERM, SIGINT and SIGHUP end
 * the daemon, after the stop step when a lifeline is registered.
 */
#pragma once

#include "clientservices/serviceImplClient.h"
#include "lib/public/csTypes.h"

/* A start or stop step: TRUE on success. */
typedef Bool (*ServiceImplCallback)(void);

/*
 * The daemon: argv[1] names the listening socket, argv[2] the keep-alive
 * descriptor (both inherited). Opens logPath as the log (with raised
 * privileges), then serves registrations until the last lifeline ends.
 * Returns the process exit status: 0 after a successful stop or a keep-alive
 * end with no client, 1 for a failed stop and every failure that ends it.
 * initValue goes to the library's second initialisation hook.
 */
int ServiceImpl_Daemon(int argc, char **argv, int initValue, const char *logPath,
                       ServiceImplCallback start, ServiceImplCallback stop);

/*
 * Lower saves the effective uid and sets it to the real one; raise sets it
 * back to the saved one. Each warns on failure and carries on. A raise pairs
 * with the lower that follows it; never lower twice without a raise between.
 */
void ServiceImpl_PrivLower(void);
void ServiceImpl_PrivRaise(void);

/* Clears (blocking TRUE) or sets the non-blocking flag; FALSE after a warning. */
Bool ServiceImplSetBlockingState(int fd, Bool blocking);

/* Writes exactly one byte; FALSE on failure (warned unless the peer is gone). */
Bool ServiceImplWriteOne(int fd, char byte);

/*
 * Receives the registration byte with exactly one descriptor (received
 * close-on-exec) into *descriptor. FALSE at end of file, on a failed receive
 * and for any other message, whose descriptors are all closed.
 */
Bool ServiceImplRecvFd(int fd, int *descriptor);

/*
 * Closes *fd unless it holds -1 (then TRUE) and sets it to -1. FALSE when the
 * close failed, which also clears *ok when ok is given.
 */
Bool ServiceImplClose(int *fd, Bool *ok);

/*
 * Accepted connections waiting for their registration message, at most:
 * from one peer user, and in all. A connection over a bound is closed at
 * once, without the hello. How long one may wait is in servicesTimeLimits.h.
 */
constexpr int SERVICE_IMPL_PENDING_PER_USER = 8;
constexpr int SERVICE_IMPL_PENDING_IN_ALL = 32;
