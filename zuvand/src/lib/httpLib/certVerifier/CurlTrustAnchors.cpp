/*
 * Sets libcurl's anchor file and then its anchor folder from one snapshot of the trust settings,
 * stopping at the first option libcurl refuses and returning that error.
 */
#include "src/lib/httpLib/certVerifier/CurlTrustAnchors.h"

#include "platform/security/TrustSettings.h"

CURLcode CurlTrustAnchors::Apply(CURL* handle) {
    const auto settings = platform::security::TrustSettings::Current();
    const auto& file = settings.anchorFile;
    const auto& folder = settings.anchorFolder;
    CURLcode code = curl_easy_setopt(handle, CURLOPT_CAINFO, file.empty() ? nullptr : file.c_str());
    if (code == CURLE_OK) {
        code = curl_easy_setopt(handle, CURLOPT_CAPATH, folder.empty() ? nullptr : folder.c_str());
    }
    return code;
}
