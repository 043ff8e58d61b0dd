/*
 * The client services daemon: a single-threaded loop over an event queue
 * that serves a listening socket, a keep-alive descriptor and every client
 * lifeline. The first registered lifeline runs the start callback; the end
 * of the last runs the stop callback and ends the loop. One process serves
 * one start/stop cycle.
 *
 *    return ServiceImpl_Daemon(argc, argv, 2, "/Library/Logs/x.log", ServicesStart, ServicesStop);
 *
 * Registration protocol, one connection each: the daemon sends one byte;
 * the client sends one byte with exactly one descriptor (SCM_RIGHTS); the
 * daemon answers "1" (registered) or "0" (refused) and closes.
 */
#pragma once

#include "lib/public/csTypes.h"

typedef Bool (*ServiceImplCallback)(void);

/* The loop; returns the process exit status (0 after a successful stop). */
int ServiceImpl_Daemon(int argc, char **argv, int initValue, const char *logPath,
                       ServiceImplCallback start, ServiceImplCallback stop);

/* Effective uid to the real one, saving it; and back. Each warns on failure. */
void ServiceImpl_PrivLower(void);
void ServiceImpl_PrivRaise(void);

/* Descriptor helpers; the client half of the protocol uses the last two. */
Bool ServiceImplSetBlockingState(int fd, Bool blocking);
Bool ServiceImplWriteOne(int fd, char byte);
Bool ServiceImplRecvFd(int fd, int *descriptor);
Bool ServiceImplClose(int *fd, Bool *ok);
/* 2 a byte was read, 1 end of file, 0 error. */
int ServiceImplReadOne(int fd, char *buffer);
Bool ServiceImplSendFd(int fd, int descriptor);

/* How long an accepted connection may stay silent, in milliseconds. */
constexpr int SERVICE_IMPL_CLIENT_TIMEOUT_MS = 2000;
