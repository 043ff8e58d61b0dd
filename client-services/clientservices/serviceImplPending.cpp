/*
 * The pending connections' table and queue (serviceImplPending.h): short
 * containers scanned in full, since the bounds in all keep them small; the
 * places are counted by two budgets of platform/peers. A refusal is told
 * apart from the ones that repeat it in the same spell, so the daemon logs
 * one line for a user who keeps knocking, not one a knock.
 */
#include "clientservices/serviceImplPending.h"

#include <algorithm>

using platform::peers::PeerBudget;

ServiceImplPending::ServiceImplPending(platform::peers::PeerBudgetLimits pendingLimits,
                                       platform::peers::PeerBudgetLimits queuedLimits,
                                       std::chrono::milliseconds timeout)
    : timeout_(timeout), pendingPlaces_(pendingLimits), queuedPlaces_(queuedLimits)
{
   pending_.reserve(pendingLimits.inAll);
}

ServiceImplPending::Admission
ServiceImplPending::Admit(int fd, std::uint32_t uid, Clock::time_point now)
{
   /* Behind the user's own queued connections, so that they are served in turn. */
   if (queuedPlaces_.heldBy(uid) == 0 &&
       pendingPlaces_.admit(uid) == PeerBudget::Admission::admitted) {
      pending_.push_back({{fd, uid}, now + timeout_});
      return Admission::pending;
   }
   const PeerBudget::Admission queued = queuedPlaces_.admit(uid);
   if (queued != PeerBudget::Admission::admitted) {
      return Refusal(queued, uid);
   }
   queued_.push_back({fd, uid});
   return Admission::queued;
}

bool
ServiceImplPending::Take(int fd, std::uint32_t *uid)
{
   for (std::size_t i = 0; i < pending_.size(); i++) {
      if (pending_[i].connection.fd == fd) {
         *uid = pending_[i].connection.uid;
         pending_.erase(pending_.begin() + (std::ptrdiff_t)i);
         pendingPlaces_.release(*uid);
         PlaceFreed(*uid);
         return true;
      }
   }
   return false;
}

int
ServiceImplPending::MsUntilNextDeadline(Clock::time_point now) const
{
   if (pending_.empty()) {
      return -1;
   }
   Clock::time_point earliest = pending_.front().deadline;
   for (const Entry &entry : pending_) {
      earliest = std::min(earliest, entry.deadline);
   }
   if (earliest <= now) {
      return 0;
   }
   return (int)std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
}

bool
ServiceImplPending::TakeOverdue(Clock::time_point now, Connection *overdue)
{
   for (const Entry &entry : pending_) {
      if (entry.deadline <= now) {
         *overdue = entry.connection;
         return Take(overdue->fd, &overdue->uid);
      }
   }
   return false;
}

int
ServiceImplPending::Promote(Clock::time_point now)
{
   for (auto queued = queued_.begin(); queued != queued_.end(); ++queued) {
      const Connection connection = *queued;

      if (pendingPlaces_.admit(connection.uid) == PeerBudget::Admission::admitted) {
         queued_.erase(queued);
         queuedPlaces_.release(connection.uid);
         PlaceFreed(connection.uid);
         pending_.push_back({connection, now + timeout_});
         return connection.fd;
      }
   }
   return -1;
}

void
ServiceImplPending::Postpone(Clock::duration blocked)
{
   for (Entry &entry : pending_) {
      entry.deadline += blocked;
   }
}

std::size_t
ServiceImplPending::HeldBy(std::uint32_t uid) const
{
   return pendingPlaces_.heldBy(uid) + queuedPlaces_.heldBy(uid);
}

std::size_t
ServiceImplPending::Held() const
{
   return pendingPlaces_.held() + queuedPlaces_.held();
}

ServiceImplPending::Admission
ServiceImplPending::Refusal(PeerBudget::Admission refusal, std::uint32_t uid)
{
   if (refusal == PeerBudget::Admission::userFull) {
      if (std::find(usersRefused_.begin(), usersRefused_.end(), uid) != usersRefused_.end()) {
         return Admission::userStillFull;
      }
      usersRefused_.push_back(uid);
      return Admission::userFull;
   }
   const bool repeated = allRefused_;

   allRefused_ = true;
   return repeated ? Admission::allStillFull : Admission::allFull;
}

/*
 * A place comes free. A refusal spell lasts until the user holds no place
 * at all (and, for the places in all, until nobody holds one): a user who
 * keeps knocking frees a place now and then, and must not be told anew
 * each time.
 */
void
ServiceImplPending::PlaceFreed(std::uint32_t uid)
{
   if (HeldBy(uid) == 0) {
      usersRefused_.erase(std::remove(usersRefused_.begin(), usersRefused_.end(), uid),
                          usersRefused_.end());
   }
   if (Held() == 0) {
      allRefused_ = false;
   }
}
