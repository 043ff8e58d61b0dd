#pragma once
// Owners of libcurl's handles. Include only where libcurl is linked.
//
//   sarvik::unique_curl_easy easy(curl_easy_init());
//   curl_easy_setopt(easy.get(), CURLOPT_URL, url);

#include <curl/curl.h>

#include "sarvik/base/Handles.h"

namespace sarvik {

using unique_curl_chars = unique_handle<char*, &::curl_free, std::nullptr_t, nullptr>;
using unique_curl_easy = unique_handle<CURL*, &::curl_easy_cleanup, std::nullptr_t, nullptr>;
using unique_curl_slist = unique_handle<curl_slist*, &::curl_slist_free_all, std::nullptr_t, nullptr>;
using unique_curl_url = unique_handle<CURLU*, &::curl_url_cleanup, std::nullptr_t, nullptr>;

}  // namespace sarvik
