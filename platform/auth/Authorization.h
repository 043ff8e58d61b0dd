#pragma once
// Authorization references: a process holds a reference, hands its 32-byte external form to a
// cooperating process that imports it, and asks the authority for named rights.
//
//   AuthorizationRef ref;
//   AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref);
//   AuthorizationExternalForm form;
//   AuthorizationMakeExternalForm(ref, &form);           // 32 opaque bytes to send along
//   AuthorizationItem item = {"system.privilege.admin", 0, nullptr, 0};
//   AuthorizationRights rights = {1, &item};
//   OSStatus status = AuthorizationCopyRights(ref, &rights, nullptr,
//                                             kAuthorizationFlagExtendRights, nullptr);
//   AuthorizationFree(ref, kAuthorizationFlagDefaults);
//
// The authority lives inside the process: references are opaque handles it keeps, and a right is
// granted only to a calling thread whose effective user id is root (there is no one to ask).
// An external form is a random nonce sealed with a key the process makes when it loads, so a
// form imports in the process that made it and in the children it forks, and a form anyone
// else made, or a changed one, is refused. Any thread may call; a reference may be shared
// between threads and is valid until freed.

#include <cstddef>
#include <cstdint>

using OSStatus = int32_t;
using AuthorizationFlags = uint32_t;

struct AuthorizationOpaqueRef;
using AuthorizationRef = AuthorizationOpaqueRef*;

inline constexpr std::size_t kAuthorizationExternalFormLength = 32;
struct AuthorizationExternalForm {
    char bytes[kAuthorizationExternalFormLength];
};

struct AuthorizationItem {
    const char* name;
    std::size_t valueLength;
    void* value;
    uint32_t flags;
};
struct AuthorizationItemSet {
    uint32_t count;
    AuthorizationItem* items;
};
using AuthorizationRights = AuthorizationItemSet;
using AuthorizationEnvironment = AuthorizationItemSet;

inline constexpr AuthorizationFlags kAuthorizationFlagDefaults = 0;
inline constexpr AuthorizationFlags kAuthorizationFlagInteractionAllowed = 1 << 0;
inline constexpr AuthorizationFlags kAuthorizationFlagExtendRights = 1 << 1;

inline constexpr const char* kAuthorizationEnvironmentPrompt = "prompt";

inline constexpr OSStatus errAuthorizationSuccess = 0;
inline constexpr OSStatus errAuthorizationInvalidSet = -60001;
inline constexpr OSStatus errAuthorizationInvalidRef = -60002;
inline constexpr OSStatus errAuthorizationInvalidPointer = -60004;
inline constexpr OSStatus errAuthorizationDenied = -60005;
inline constexpr OSStatus errAuthorizationInternal = -60008;

// A new reference with no rights yet (rights and environment are not looked at).
OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* reference);

// Ends the reference; using it afterwards gives errAuthorizationInvalidRef.
OSStatus AuthorizationFree(AuthorizationRef reference, AuthorizationFlags flags);

OSStatus AuthorizationMakeExternalForm(AuthorizationRef reference, AuthorizationExternalForm* form);

// A new reference for a form this process (or the process it was forked from) made.
OSStatus AuthorizationCreateFromExternalForm(const AuthorizationExternalForm* form, AuthorizationRef* reference);

// errAuthorizationSuccess when every right asked for is granted: only to an effective root.
// authorizedRights, when given, is set to null (the granted set is the one asked for).
OSStatus AuthorizationCopyRights(AuthorizationRef reference, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment* environment, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights);
