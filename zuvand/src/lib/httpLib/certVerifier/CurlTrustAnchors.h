#pragma once
// libcurl's own certificate check pointed at the anchors of the platform's trust settings, so
// that its check and the re-verification by the trust evaluation trust the same authorities.
//
//   if (CurlTrustAnchors::Apply(handle) != CURLE_OK) ...
//
// Stateless; any thread (the settings are read when Apply is called).

#include <curl/curl.h>

class CurlTrustAnchors {
public:
    // Sets CURLOPT_CAINFO and CURLOPT_CAPATH from the settings (null for what they leave empty,
    // so libcurl's built-in defaults never widen the trust). libcurl's error when it refuses one.
    static CURLcode Apply(CURL* handle);
};
