/*
 * The registered lifelines by the user of the peer that registered each
 * (the kernel's record of who connected). Every lifeline is a descriptor
 * the daemon holds until it ends, so one user's registrations are bounded,
 * as are all of them, with places kept for root's clients
 * (platform/peers): past a bound a registration is refused, and nobody can
 * take every descriptor the daemon has.
 *
 *    ServiceImplLifelines lifelines({.perUser = 64, .inAll = 512, .keptForRoot = 64});
 *    if (lifelines.Admit(fd, uid, inode) != PeerBudget::Admission::admitted) { ... reply "0" ... }
 *    if (lifelines.HoldsSocket(peerInode)) { ... the two ends keep each other alive ... }
 *    lifelines.Release(fd);                 // the lifeline ended
 *
 * One thread.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "platform/peers/PeerBudget.h"

class ServiceImplLifelines {
 public:
   explicit ServiceImplLifelines(platform::peers::PeerBudgetLimits limits) : places_(limits)
   {
   }

   /*
    * Takes one of uid's places for the lifeline fd, unless a bound is
    * reached; inode is the kernel's inode of a socket lifeline, else 0.
    */
   platform::peers::PeerBudget::Admission Admit(int fd, std::uint32_t uid, std::uint64_t inode);
   /* Whether a registered lifeline is the socket of that inode (never for 0). */
   bool HoldsSocket(std::uint64_t inode) const;
   /* Gives back the place of fd; nothing when it holds none. */
   void Release(int fd);

   std::size_t
   HeldBy(std::uint32_t uid) const
   {
      return places_.heldBy(uid);
   }
   std::size_t
   Held() const
   {
      return places_.held();
   }

 private:
   platform::peers::PeerBudget places_;
   struct Holder {
      std::uint32_t uid;   // whose place it holds
      std::uint64_t inode; // of a socket, else 0
   };
   std::unordered_map<int, Holder> holders_;        // by lifeline
   std::unordered_multiset<std::uint64_t> sockets_; // the socket lifelines' inodes
};
