#pragma once
// What a finished, failed or cancelled request gives its callback.
//
//   void onResponse(std::shared_ptr<HttpResponse> response) {
//       if (response->error.kind == HttpErrorKind::None && response->statusCode == 200) use(response->body);
//   }
//
// Made by the session once per task and not changed after it reaches the callback.

#include <memory>
#include <string>

#include "src/lib/httpLib/HttpRequest.h"
#include "src/lib/httpLib/HttpTypes.h"

namespace telemetry {

struct HttpResponse {
    std::shared_ptr<HttpRequest> request;
    long statusCode = 0;  // 0 when no response was received
    std::string body;
    HttpHeaders headers;  // of every response of a redirect chain
    HttpMetricsData metrics;
    HttpsCertInfo certInfo;
    std::string primaryIp;
    HttpError error;
};

}  // namespace telemetry
