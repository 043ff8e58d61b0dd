/*
 * What the daemon's loop and its handlers share (serviceImpl.cpp,
 * serviceImplHandlers.cpp): the context of one run and the handlers the
 * loop calls. Every watched descriptor carries its handler as the event
 * queue's user data; a handler runs to completion and returns
 * SERVICE_IMPL_KEEP_RUNNING, or the exit status that ends the loop.
 *
 * The daemon's files are written in the library's C style (plain records,
 * functions with the ServiceImpl prefix); they use the C++ helper classes
 * of their own folder and of platform/ for what a plain record would do
 * worse (CONVENTIONS.md).
 */
#pragma once

#include <chrono>
#include <cstdint>

#include "clientservices/serviceImpl.h"
#include "clientservices/serviceImplLifelines.h"
#include "clientservices/serviceImplPending.h"
#include "clientservices/servicesSignalPipe.h"
#include "platform/eventqueue/EventQueue.h"
#include "platform/peers/DescriptorLimitPause.h"
#include "platform/peers/PeerWarningLimit.h"

/* A handler's result that keeps the loop running; any other result is the exit status. */
constexpr int SERVICE_IMPL_KEEP_RUNNING = -1;

/* The listening socket, left unwatched for a moment after a lasting accept failure. */
struct ServiceImplListener {
   int fd;
   platform::peers::DescriptorLimitPause pause;
   bool paused;
   std::chrono::steady_clock::time_point resumeAt;
};

struct ServiceImplContext {
   ServiceImplCallback start;
   ServiceImplCallback stop;
   uint32_t count;
   platform::eventqueue::EventQueue *queue;
   ServiceImplListener *listener;
   ServiceImplPending *pending;                 /* accepted connections awaiting their message */
   ServiceImplLifelines *lifelines;             /* the registered lifelines' places */
   platform::peers::PeerWarningLimit *warnings; /* the lines each peer user may cause */
   ServicesSignalPipe *stopSignals;             /* SIGTERM, SIGINT and SIGHUP */
};

typedef int (*ServiceImplHandler)(ServiceImplContext *context,
                                  const platform::eventqueue::EventQueue::Event *event);

/* The handlers of the descriptors watched from the start. */
int ServiceImplOnNewClient(ServiceImplContext *context,
                           const platform::eventqueue::EventQueue::Event *event);
int ServiceImplOnKeepFd(ServiceImplContext *context,
                        const platform::eventqueue::EventQueue::Event *event);
int ServiceImplOnSignal(ServiceImplContext *context,
                        const platform::eventqueue::EventQueue::Event *event);

/* What the loop does after each event: the listener's pause, the deadlines, the queue. */
int ServiceImplResumeListener(ServiceImplContext *context);
int ServiceImplCloseOverdue(ServiceImplContext *context);
int ServiceImplPromote(ServiceImplContext *context);

/* Watches fd for readability with handler; FALSE after the warning. */
Bool ServiceImplAddReadSource(ServiceImplContext *context, int fd, ServiceImplHandler handler);
