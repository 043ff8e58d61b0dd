/*
 * The connections the daemon has accepted and not yet served. The socket
 * is open to every local user, so the places are bounded per peer user and
 * in all, with some kept for root's clients (platform/peers): a connection
 * whose user has a pending place gets the hello and its own deadline for
 * the registration message; one over its user's places, or over the places
 * in all, waits accepted and without the hello in a queue, bounded the same
 * way, and takes the next pending place its user may have. So a burst of
 * one user's clients is served in turn, and a user whose connections say
 * nothing holds only its own places; without the deadline they could hold
 * them for ever.
 *
 *    ServiceImplPending pending(pendingLimits, queuedLimits, std::chrono::milliseconds(2000));
 *    switch (pending.Admit(connection, peerUid, Clock::now())) { ... }
 *    int waitMs = pending.MsUntilNextDeadline(Clock::now());     // -1: none pending
 *    for (ServiceImplPending::Connection c; pending.TakeOverdue(Clock::now(), &c);) { ... }
 *    pending.Take(connection, &uid);                              // its message came
 *    for (int fd; (fd = pending.Promote(Clock::now())) >= 0;) { ... send it the hello ... }
 *    pending.Postpone(blocked);                    // the loop was held by its own work
 *
 * A plain table of descriptors the caller owns; one thread.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/peers/PeerBudget.h"

class ServiceImplPending {
 public:
   using Clock = std::chrono::steady_clock;

   enum class Admission {
      pending,       // the connection has its place: send the hello, watch it
      queued,        // it waits without the hello until Promote hands it out
      userFull,      // the peer's user has every place, pending and queued
      userStillFull, // userFull again, while that user still holds a place
      allFull,       // no place is left for that user in all
      allStillFull,  // allFull again, while any place is still held
   };

   struct Connection {
      int fd = -1;
      std::uint32_t uid = 0;
   };

   ServiceImplPending(platform::peers::PeerBudgetLimits pendingLimits,
                      platform::peers::PeerBudgetLimits queuedLimits,
                      std::chrono::milliseconds timeout);

   /*
    * Takes fd into the table with its deadline, or into the queue (also
    * behind the user's connections queued already), unless both are full.
    */
   Admission Admit(int fd, std::uint32_t uid, Clock::time_point now);
   /* Takes the pending connection fd out (served or closed); FALSE when it is not pending. */
   bool Take(int fd, std::uint32_t *uid);
   /* Milliseconds (rounded up) until the earliest deadline, 0 when one has passed, -1 for none. */
   int MsUntilNextDeadline(Clock::time_point now) const;
   /* A pending connection whose deadline has passed, taken out; FALSE when there is none. */
   bool TakeOverdue(Clock::time_point now, Connection *overdue);
   /*
    * The oldest queued connection whose user may now have a pending place,
    * made pending with a deadline from now; -1 when none may.
    */
   int Promote(Clock::time_point now);
   /* Moves every deadline on by the time the loop could not serve. */
   void Postpone(Clock::duration blocked);

   /* Pending and queued connections: of one user, and in all. */
   std::size_t HeldBy(std::uint32_t uid) const;
   std::size_t Held() const;

   std::chrono::milliseconds
   timeout() const
   {
      return timeout_;
   }

 private:
   struct Entry {
      Connection connection;
      Clock::time_point deadline;
   };

   Admission Refusal(platform::peers::PeerBudget::Admission refusal, std::uint32_t uid);
   void PlaceFreed(std::uint32_t uid);

   std::chrono::milliseconds timeout_;
   platform::peers::PeerBudget pendingPlaces_;
   platform::peers::PeerBudget queuedPlaces_;
   std::vector<Entry> pending_;              // a few dozen at most: a scan is cheap
   std::deque<Connection> queued_;           // oldest first
   std::vector<std::uint32_t> usersRefused_; // refused since their last place came free
   bool allRefused_ = false;
};
