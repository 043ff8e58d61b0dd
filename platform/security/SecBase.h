#pragma once
// Status codes of the trust stand-in and their message texts.
//
//   OSStatus status = SecTrustCreateWithCertificates(certificates, policies, &trust);
//   if (status != errSecSuccess) {
//       CFStringRef text = SecCopyErrorMessageString(status, nullptr);   // owned by the caller
//       ...
//   }
//
// The codes are the platform's own numbers for these failures. Stateless; any thread.

#include <cstdint>

#include "platform/cf/CFString.h"

using OSStatus = int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSecHostNameMismatch = -67602;
inline constexpr OSStatus errSecInvalidExtendedKeyUsage = -67609;
inline constexpr OSStatus errSecIncompleteCertRevocationCheck = -67635;
inline constexpr OSStatus errSecOCSPBadResponse = -67786;
inline constexpr OSStatus errSecCertificateExpired = -67818;
inline constexpr OSStatus errSecCertificateNotValidYet = -67819;
inline constexpr OSStatus errSecCertificateRevoked = -67820;
inline constexpr OSStatus errSecNotTrusted = -67843;

// The text for a code, owned by the caller; a code it does not know gives "OSStatus <code>".
// `reserved` must be null.
CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved);
