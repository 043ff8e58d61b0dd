// Owners of the OpenSSL objects the trust stand-in works with: each handle frees its object with
// the matching OpenSSL function when it goes out of scope. The ones code signing also uses are
// its own; the certificate-list, CRL and OCSP ones are added here.
//
//   platform::security::X509Ptr certificate{d2i_X509(nullptr, &bytes, length)};
//   platform::security::OcspResponsePtr response{d2i_OCSP_RESPONSE(nullptr, &bytes, length)};
#pragma once

#include <openssl/ocsp.h>

#include <memory>

#include "platform/codesign/OpenSslHandles.h"

namespace platform::security {

using codesign::BioPtr;
using codesign::EvpPkeyPtr;
using codesign::OpenSslFree;
using codesign::X509Ptr;
using codesign::X509StackPtr;
using codesign::X509StoreCtxPtr;
using codesign::X509StorePtr;

using X509CrlPtr = std::unique_ptr<X509_CRL, OpenSslFree<X509_CRL_free>>;
using OcspResponsePtr = std::unique_ptr<OCSP_RESPONSE, OpenSslFree<OCSP_RESPONSE_free>>;
using OcspBasicPtr = std::unique_ptr<OCSP_BASICRESP, OpenSslFree<OCSP_BASICRESP_free>>;
using OcspCertIdPtr = std::unique_ptr<OCSP_CERTID, OpenSslFree<OCSP_CERTID_free>>;

}  // namespace platform::security
