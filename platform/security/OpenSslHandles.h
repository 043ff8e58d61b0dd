// The owners of OpenSSL objects (platform/openssl) under the trust stand-in's names, for code
// that works with its certificates, CRLs and OCSP responses: each handle frees its object with
// the matching OpenSSL function when it goes out of scope.
//
//   platform::security::X509Ptr certificate{d2i_X509(nullptr, &bytes, length)};
//   platform::security::OcspResponsePtr response{d2i_OCSP_RESPONSE(nullptr, &bytes, length)};
#pragma once

#include "platform/openssl/OpenSslHandles.h"

namespace platform::security {

using openssl::BioPtr;
using openssl::EvpPkeyPtr;
using openssl::OcspBasicPtr;
using openssl::OcspCertIdPtr;
using openssl::OcspResponsePtr;
using openssl::OpenSslFree;
using openssl::X509CrlPtr;
using openssl::X509Ptr;
using openssl::X509StackPtr;
using openssl::X509StoreCtxPtr;
using openssl::X509StorePtr;

}  // namespace platform::security
