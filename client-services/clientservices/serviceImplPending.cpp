/*
 * The pending connections' table (serviceImplPending.h): a short vector
 * scanned in full, since the bound in all keeps it small. A refusal is
 * told apart from the ones that repeat it until a place comes free, so the
 * daemon logs one line for a user who keeps knocking, not one a knock.
 */
#include "clientservices/serviceImplPending.h"

#include <algorithm>

ServiceImplPending::ServiceImplPending(std::size_t perUser, std::size_t inAll,
                                       std::chrono::milliseconds timeout)
    : perUser_(perUser), inAll_(inAll), timeout_(timeout)
{
   entries_.reserve(inAll);
}

ServiceImplPending::Admission
ServiceImplPending::Admit(int fd, std::uint32_t uid, Clock::time_point now)
{
   if (CountOf(uid) >= perUser_) {
      if (std::find(usersRefused_.begin(), usersRefused_.end(), uid) != usersRefused_.end()) {
         return Admission::kUserStillFull;
      }
      usersRefused_.push_back(uid);
      return Admission::kUserFull;
   }
   if (entries_.size() >= inAll_) {
      bool repeated = allRefused_;

      allRefused_ = true;
      return repeated ? Admission::kAllStillFull : Admission::kAllFull;
   }
   entries_.push_back({fd, uid, now + timeout_});
   return Admission::kAdmitted;
}

void
ServiceImplPending::Forget(int fd)
{
   for (std::size_t i = 0; i < entries_.size(); i++) {
      if (entries_[i].fd == fd) {
         Remove(i);
         return;
      }
   }
}

int
ServiceImplPending::MsUntilNextDeadline(Clock::time_point now) const
{
   if (entries_.empty()) {
      return -1;
   }
   Clock::time_point earliest = entries_.front().deadline;
   for (const Entry &entry : entries_) {
      earliest = std::min(earliest, entry.deadline);
   }
   if (earliest <= now) {
      return 0;
   }
   return (int)std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
}

int
ServiceImplPending::TakeOverdue(Clock::time_point now)
{
   for (std::size_t i = 0; i < entries_.size(); i++) {
      if (entries_[i].deadline <= now) {
         int fd = entries_[i].fd;

         Remove(i);
         return fd;
      }
   }
   return -1;
}

std::size_t
ServiceImplPending::CountOf(std::uint32_t uid) const
{
   return (std::size_t)std::count_if(entries_.begin(), entries_.end(),
                                     [uid](const Entry &entry) { return entry.uid == uid; });
}

/* A place comes free: its user, and anyone refused for want of room, may be told again. */
void
ServiceImplPending::Remove(std::size_t index)
{
   std::uint32_t uid = entries_[index].uid;

   entries_.erase(entries_.begin() + (std::ptrdiff_t)index);
   usersRefused_.erase(std::remove(usersRefused_.begin(), usersRefused_.end(), uid),
                       usersRefused_.end());
   allRefused_ = false;
}
