/*
 * Signals as readable bytes: a single-threaded daemon that waits on
 * descriptors cannot act on a signal inside its handler, so the handler
 * only writes the signal's number into a pipe whose read end the daemon
 * watches (or polls) like any other descriptor. The daemon loop catches
 * SIGTERM, SIGINT and SIGHUP this way; the services script's run catches
 * SIGCHLD to wait for its child with a deadline.
 *
 *    ServicesSignalPipe stops({SIGTERM, SIGINT, SIGHUP});
 *    if (!stops.IsValid()) { ... warned ... }
 *    queue->addReadSource(stops.ReadFd(), handler, ec);
 *    int signal = stops.Take();           // 0 when none is waiting
 *
 * The signals' earlier actions come back when the object goes. One pipe a
 * signal at a time; one thread uses the object. A byte that does not fit in
 * a full pipe is dropped: the bytes already waiting wake the reader.
 */
#pragma once

#include <signal.h>

#include <initializer_list>
#include <utility>
#include <vector>

class ServicesSignalPipe {
 public:
   explicit ServicesSignalPipe(std::initializer_list<int> signals);
   ~ServicesSignalPipe();
   ServicesSignalPipe(const ServicesSignalPipe &) = delete;
   ServicesSignalPipe &operator=(const ServicesSignalPipe &) = delete;

   /* FALSE when the pipe or a handler could not be set up (after a warning). */
   bool
   IsValid() const
   {
      return valid_;
   }
   /* Readable while a caught signal waits to be taken. */
   int
   ReadFd() const
   {
      return readFd_;
   }
   /* The number of the oldest caught signal, or 0 when none waits. */
   int Take();
   /*
    * Waits up to timeoutMs (not below 0) for a caught signal, without taking
    * it; FALSE also when another signal cut the wait short.
    */
   bool WaitFor(int timeoutMs) const;

 private:
   bool valid_ = false;
   int readFd_ = -1;
   int writeFd_ = -1;
   std::vector<std::pair<int, struct sigaction>> previous_;
};
