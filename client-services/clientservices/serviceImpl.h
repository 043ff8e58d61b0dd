/*
 * The client services daemon: a single-threaded loop over an event queue
 * that serves a listening socket, a keep-alive descriptor and every client
 * lifeline. The first registered lifeline runs the start callback; the end
 * of the last runs the stop callback and ends the loop. One process serves
 * one start/stop cycle.
 *
 *    return ServiceImpl_Daemon(argc, argv, 2, "/Library/Logs/x.log", ServicesStart, ServicesStop);
 *
 * Registration protocol, one connection each (serviceImplWire.h, both
 * halves of the wire; serviceImplClient.h, the client's calls): the daemon sends one byte; the
 * client sends one byte with exactly one descriptor (SCM_RIGHTS); the daemon answers "1"
 * (registered) or "0" (refused) and closes. A lifeline is what the daemon cannot keep alive itself:
 * the read end of a pipe, open for reading only, or a connected local stream or seqpacket socket
 * whose peer is not itself a registered lifeline. A connection that sends nothing is closed at its
 * deadline without delaying any other. SIGTERM, SIGINT and SIGHUP end the daemon, after the stop
 * step when a lifeline is registered.
 */
#pragma once

#include "clientservices/serviceImplWire.h"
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
 * back to the saved one, for the calling thread alone: the daemon's closer
 * threads may be inside a close that never returns, and a change made for
 * every thread would wait for them. Each warns on failure and carries on. A raise pairs
 * with the lower that follows it; never lower twice without a raise between.
 */
void ServiceImpl_PrivLower(void);
void ServiceImpl_PrivRaise(void);

/*
 * What peers may hold, per peer user (the kernel's record of who connected)
 * and in all, with places in all kept for root's clients. Accepted
 * connections that have the hello and await their message: over a user's
 * places, or the places in all, a connection waits accepted and without the
 * hello, in a queue bounded the same way; past that it is closed at once,
 * without the hello. How long one may wait for its message is in
 * servicesTimeLimits.h. Registered lifelines: past a bound a registration
 * gets "0".
 */
constexpr int SERVICE_IMPL_PENDING_PER_USER = 8;
constexpr int SERVICE_IMPL_PENDING_IN_ALL = 32;
constexpr int SERVICE_IMPL_PENDING_FOR_ROOT = 8;
constexpr int SERVICE_IMPL_QUEUED_PER_USER = 56;
constexpr int SERVICE_IMPL_QUEUED_IN_ALL = 128;
constexpr int SERVICE_IMPL_QUEUED_FOR_ROOT = 16;
constexpr int SERVICE_IMPL_LIFELINES_PER_USER = 64;
constexpr int SERVICE_IMPL_LIFELINES_IN_ALL = 512;
constexpr int SERVICE_IMPL_LIFELINES_FOR_ROOT = 64;

/* How long the listener goes unwatched after a lasting accept failure (the descriptor limit). */
constexpr int SERVICE_IMPL_ACCEPT_PAUSE_MS = 250;

/* The warnings one peer user may cause: lines per interval (servicesTimeLimits.h). */
constexpr int SERVICE_IMPL_PEER_WARNINGS = 5;
