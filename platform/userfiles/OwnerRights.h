#pragma once
// Reads made with the rights of the user who owns what is read. A root program that reads a
// user's folder with its own rights reads through every name that user made: a hard link in the
// user's folder to a file only root may read is, for the kernel, that file. With the owner's
// rights the same open answers "permission denied", as it would for the user.
//
//   Owner owner;
//   if (!home.owner(owner)) {
//       OwnerRights rights(owner);            // this thread opens files as the owner now
//       reports = home.folder("Library/Logs/DiagnosticReports", error);
//   }                                         // and as itself again
//
// The rights are the thread's file-system identity: the owner's user and group, with no
// supplementary group, so a group of root's grants nothing. The platform sets a thread's
// identity with pthread_setugid_np; Linux keeps a file-system uid and gid per thread
// (setfsuid, setfsgid) and the groups per thread too (the raw setgroups call), and restores all
// three when the object goes. A process that may not change them (not root) keeps its own
// rights, which are the owner's only when it is the owner: `inEffect` tells.
//
// Acts on the calling thread alone, for the object's life; not movable, so the thread that made
// it ends it.

#include <sys/types.h>

#include <vector>

#include "platform/userfiles/Folder.h"

namespace platform::userfiles {

class OwnerRights {
public:
    explicit OwnerRights(const Owner& owner);
    ~OwnerRights();
    OwnerRights(const OwnerRights&) = delete;
    OwnerRights& operator=(const OwnerRights&) = delete;

    // Whether opens on this thread now check the owner's rights.
    bool inEffect() const { return m_inEffect; }

private:
    uid_t m_savedUser;
    gid_t m_savedGroup;
    std::vector<gid_t> m_savedGroups;
    bool m_changed = false;
    bool m_inEffect = false;
};

}  // namespace platform::userfiles
