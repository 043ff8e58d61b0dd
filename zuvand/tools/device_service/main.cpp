// The device service played for the demo and the token client's end-to-end tests: an HTTPS
// server on loopback, with a certificate of a test authority it makes at start, that answers the
// device token request. With --key it checks the request's signature as the service would: a
// request signed with another key, or missing its date or identifier, is refused.
//
//   device_service --pki FOLDER [--key KEY] [--token TEXT] [--answer KIND]...
//
//   --pki FOLDER   where the test authority, the server's certificate and "trust-settings.conf"
//                  (for ZV_TRUST_SETTINGS) are made
//   --key KEY      the agent's key the signature must be made with (unchecked without it)
//   --token TEXT   the token of a good reply (default: a sample text)
//   --answer KIND  how to answer, in order, from the first request on; once the list is used up
//                  every request gets the token (or the refusal of a bad signature). KIND is one
//                  of: token, busy (503), expired (403, "x-qn-status" 1001), refused (403,
//                  "x-qn-status" 1002), garbage (200 with a body that is not JSON)
//
// Standard output, one line each (flushed): "listening <port>", "trust <settings file>", then
// per request "request <target> date <Date> signature <ok|bad|unchecked>" and "reply <status>".
// Runs until its standard input ends.
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/security/testing/TestPki.h"
#include "src/lib/httpLib/testing/HttpTestServer.h"
#include "tools/console/ConsoleLine.h"
#include "tools/device_service/TokenRequestCheck.h"

namespace {

using telemetry::testing::ReceivedHttpRequest;
using telemetry::testing::ScriptedHttpReply;

struct Options {
    std::string pkiFolder;
    std::optional<std::string> key;
    std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJkZXZpY2UifQ.c2lnbmF0dXJl";
    std::deque<std::string> answers;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name(argv[i]);
        const std::string value(argv[i + 1]);
        if (name == "--pki") {
            options.pkiFolder = value;
        } else if (name == "--key") {
            options.key = value;
        } else if (name == "--token") {
            options.token = value;
        } else if (name == "--answer" && (value == "token" || value == "busy" || value == "expired" ||
                                          value == "refused" || value == "garbage")) {
            options.answers.push_back(value);
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !options.pkiFolder.empty();
}

ScriptedHttpReply Refusal(const char* qnStatus, const char* message) {
    return ScriptedHttpReply::Status(403, "Forbidden")
        .WithHeader("x-qn-status", qnStatus)
        .WithHeader("x-qn-error-message", message);
}

ScriptedHttpReply Answer(const std::string& kind, const std::string& token, bool signatureGood) {
    if (kind == "busy")
        return ScriptedHttpReply::Status(503, "Service Unavailable");
    if (kind == "expired")
        return Refusal("1001", "the device key has expired");
    if (kind == "refused" || !signatureGood)
        return Refusal("1002", "the signature does not match");
    if (kind == "garbage")
        return ScriptedHttpReply::Ok("not a document");
    return ScriptedHttpReply::Ok(fmt::format(R"({{"Token":"{}"}})", token))
        .WithHeader("Content-Type", "application/json");
}

}  // namespace

int main(int argc, char** argv) {
    std::cout << std::unitbuf;
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << "usage: device_service --pki FOLDER [--key KEY] [--token TEXT] [--answer KIND]...\n";
        return 2;
    }
    const auto pki = platform::security::testing::TestPki::create(options.pkiFolder);
    using platform::security::testing::TestLeaf;
    std::mutex answersMutex;
    telemetry::testing::HttpTestServer server(
        telemetry::testing::TlsServerIdentity{
            pki.certificateFile(TestLeaf::kLocalhost), pki.keyFile(TestLeaf::kLocalhost), {}},
        [&](const ReceivedHttpRequest& request) {
            const auto check = device_service::CheckTokenRequest(request, options.key);
            std::string kind = "token";
            {
                std::lock_guard lock(answersMutex);
                if (!options.answers.empty()) {
                    kind = options.answers.front();
                    options.answers.pop_front();
                }
            }
            tools::PrintLine("request {} date {} signature {}", request.target, request.Header("Date"),
                             device_service::SignatureCheckName(check));
            auto reply = Answer(kind, options.token, check != device_service::SignatureCheck::Bad);
            tools::PrintLine("reply {}", reply.status);
            return reply;
        });
    tools::PrintLine("listening {}", server.Port());
    tools::PrintLine("trust {}", pki.trustSettingsFile().string());
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
