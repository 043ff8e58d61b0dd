/*
 * The connections the daemon has accepted and not yet served: each has its
 * own deadline for the registration message, and their number is bounded
 * per peer user and in all. The socket is open to every local user, so
 * without the per-user bound one user's silent connections could take every
 * place; without the deadline they could hold a place for ever.
 *
 *    ServiceImplPending pending(8, 32, std::chrono::milliseconds(2000));
 *    switch (pending.Admit(connection, peerUid, Clock::now())) { ... }
 *    int waitMs = pending.MsUntilNextDeadline(Clock::now());     // -1: none pending
 *    for (int fd; (fd = pending.TakeOverdue(Clock::now())) >= 0;) { ... close fd ... }
 *    pending.Forget(connection);                                  // served
 *
 * A plain table of descriptors the caller owns; one thread.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

class ServiceImplPending {
 public:
   using Clock = std::chrono::steady_clock;

   enum class Admission {
      kAdmitted,
      kUserFull,      // the peer's user has perUser connections pending
      kUserStillFull, // kUserFull again, before one of that user's places came free
      kAllFull,       // inAll connections are pending
      kAllStillFull,  // kAllFull again, before a place came free
   };

   ServiceImplPending(std::size_t perUser, std::size_t inAll, std::chrono::milliseconds timeout);

   /* Takes fd into the table with its deadline, unless a bound is reached. */
   Admission Admit(int fd, std::uint32_t uid, Clock::time_point now);
   /* Lets fd go (served or closed); nothing when it is not in the table. */
   void Forget(int fd);
   /* Milliseconds (rounded up) until the earliest deadline, 0 when one has passed, -1 for none. */
   int MsUntilNextDeadline(Clock::time_point now) const;
   /* A connection whose deadline has passed, taken out of the table; -1 when there is none. */
   int TakeOverdue(Clock::time_point now);

   std::chrono::milliseconds
   timeout() const
   {
      return timeout_;
   }

 private:
   struct Entry {
      int fd;
      std::uint32_t uid;
      Clock::time_point deadline;
   };

   std::size_t CountOf(std::uint32_t uid) const;
   void Remove(std::size_t index);

   std::size_t perUser_;
   std::size_t inAll_;
   std::chrono::milliseconds timeout_;
   std::vector<Entry> entries_;              // at most inAll_: a scan is cheap
   std::vector<std::uint32_t> usersRefused_; // refused since their last place came free
   bool allRefused_ = false;
};
