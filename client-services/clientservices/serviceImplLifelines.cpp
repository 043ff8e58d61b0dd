/*
 * The registered lifelines' places (serviceImplLifelines.h): a budget of
 * platform/peers and the user each lifeline's place belongs to.
 */
#include "clientservices/serviceImplLifelines.h"

using platform::peers::PeerBudget;

PeerBudget::Admission
ServiceImplLifelines::Admit(int fd, std::uint32_t uid)
{
   const PeerBudget::Admission admission = places_.admit(uid);

   if (admission == PeerBudget::Admission::admitted) {
      owners_[fd] = uid;
   }
   return admission;
}

void
ServiceImplLifelines::Release(int fd)
{
   const auto owner = owners_.find(fd);

   if (owner != owners_.end()) {
      places_.release(owner->second);
      owners_.erase(owner);
   }
}
