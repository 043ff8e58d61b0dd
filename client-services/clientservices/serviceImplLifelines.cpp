/*
 * The registered lifelines' places (serviceImplLifelines.h): a budget of
 * platform/peers, the user each lifeline's place belongs to, and the
 * inodes of the sockets among them.
 */
#include "clientservices/serviceImplLifelines.h"

using platform::peers::PeerBudget;

PeerBudget::Admission
ServiceImplLifelines::Admit(int fd, std::uint32_t uid, std::uint64_t inode)
{
   const PeerBudget::Admission admission = places_.admit(uid);

   if (admission == PeerBudget::Admission::admitted) {
      holders_[fd] = {uid, inode};
      if (inode != 0) {
         sockets_.insert(inode);
      }
   }
   return admission;
}

bool
ServiceImplLifelines::HoldsSocket(std::uint64_t inode) const
{
   return inode != 0 && sockets_.count(inode) != 0;
}

void
ServiceImplLifelines::Release(int fd)
{
   const auto holder = holders_.find(fd);

   if (holder != holders_.end()) {
      places_.release(holder->second.uid);
      if (holder->second.inode != 0) {
         sockets_.erase(sockets_.find(holder->second.inode));
      }
      holders_.erase(holder);
   }
}
