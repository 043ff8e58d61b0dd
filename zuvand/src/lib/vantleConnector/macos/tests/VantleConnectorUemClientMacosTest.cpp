// The device token client against an HTTPS server on loopback with a test authority.
#include "src/lib/vantleConnector/macos/VantleConnectorUemClientMacos.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

#include "src/lib/httpLib/HttpLibDiag.h"
#include "src/lib/utils/TimeUtil.h"
#include "src/lib/utils/testing/LogCapture.h"
#include "src/lib/vantleConnector/VantleConnectorLogger.h"
#include "src/lib/vantleConnector/macos/tests/TokenTestSupport.h"
#include "testing/Eventually.h"

namespace telemetry::macos {
namespace {

using namespace telemetry::macos::testing;
using sarvik::log::Level;
using telemetry::testing::LogCapture;

// The clock is the client's own seam for the "Date" header; a fixed time gives a fixed signature.
class FixedClockClient : public VantleConnectorUemClientMacos {
public:
    using VantleConnectorUemClientMacos::VantleConnectorUemClientMacos;
    // A whole past time whose month, day, hour, minute and second are all single digits, so the
    // expected "Date" header also shows whether the client pads them.
    std::chrono::system_clock::time_point GetCurrentTime() const override {
        return *timeUtil::ParseDateTime("2024-03-07 09:05:03");
    }
};

// The step is the unit of the retry wait: a request that fails three times waits one step and then
// two, 60 ms in all with the default. Tests that measure or interrupt the wait pass a longer one.
std::shared_ptr<VantleConnectorUemClientMacos> MakeClient(std::chrono::milliseconds step = 20ms) {
    return std::make_shared<VantleConnectorUemClientMacos>(nullptr, NoProxySettings(), step);
}

// A loopback port nothing listens on.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves the port at 0, which makes bind pick a free one; getsockname then reads back
    // which port that was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname takes this as the size of the buffer and writes the address's real size into it,
    // so it must be set before the call.
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is stored in network byte order; the caller needs the host's order to print it into
    // a base URL.
    return ntohs(address.sin_port);
}

TEST(VantleConnectorUemClientMacosTest, ASignedGetArrivesWithEveryHeaderAndTheBodyIsHandedBack) {
    TokenServer server([](const ReceivedHttpRequest&) { return TokenReply("abc"); });
    auto client = std::make_shared<FixedClockClient>(nullptr, NoProxySettings(), 20ms);
    TokenResults results;
    // Success here only says that the request was taken; its outcome arrives through the callback,
    // which is why each test checks two statuses.
    ASSERT_EQ(client->CreateAndSendUemRequest(Config(server.BaseUrl()), results.Callback()), TlmStatus::Success);
    const auto result = results.Next();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, TlmStatus::Success);
    EXPECT_EQ(result->reply, R"({"Token":"abc"})");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/deviceservices/devices/UDID-1/token?TokenType=Jwt&PackageId=com.aerivon.telemetry");
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_EQ(request.Header("qn-auth-signature-version"), "1");
    EXPECT_EQ(request.Header("qn-auth-signature-method"), "HMAC-SHA256");
    EXPECT_EQ(request.Header("qn-auth-realm"), "device");
    EXPECT_EQ(request.Header("qn-device-uid"), "UDID-1");
    EXPECT_EQ(request.Header("qn-auth-group-id"), "com.aerivon.mac.agent");
    // No field is padded: 2024-03-07 09:05:03 becomes month 3, day 7, then 9:5:3. The date is part
    // of the signed string, so another format would also change the Authorization value below.
    EXPECT_EQ(request.Header("Date"), "3/7/2024 9:5:3");
    EXPECT_EQ(request.Header("Accept-Language"), "iv");
    // HMAC-SHA256 under "device-key" of the string to sign for this host, path and date.
    EXPECT_EQ(request.Header("Authorization"), "UDID-1:0ww673GkFhHM0TSbt1i5dvgirRws1opLTSa5M+RxnNw=");
    EXPECT_EQ(request.Header("x-aeri-von-authtoken"), "");
}

TEST(VantleConnectorUemClientMacosTest, FailuresAreRetriedAfterOneThenTwoStepsWithTheSameRequest) {
    // Longer than the default step so that the gaps between arrivals can be measured: at least 150
    // ms before the second request and 300 ms before the third.
    const auto step = 150ms;
    TokenServer server(
        InOrder({ScriptedHttpReply::Status(503, "Busy"), ScriptedHttpReply::Status(503, "Busy"), TokenReply("late")}));
    auto client = MakeClient(step);
    TokenResults results;
    // Capturing starts before the request is sent, so lines logged on the way to the first attempt
    // are not missed.
    LogCapture log(VantleConnectorLogger());
    ASSERT_EQ(client->CreateAndSendUemRequest(Config(server.BaseUrl()), results.Callback()), TlmStatus::Success);
    const auto result = results.Next();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, TlmStatus::Success);
    EXPECT_EQ(result->reply, R"({"Token":"late"})");
    const auto arrivals = server.Arrivals();
    // An assertion that stops the test, because the code below indexes the first three arrivals
    // and requests.
    ASSERT_EQ(arrivals.size(), 3u);
    // The waits are at least one and two steps; a busy machine only makes them longer.
    EXPECT_GE(arrivals[1] - arrivals[0], step);
    EXPECT_GE(arrivals[2] - arrivals[1], 2 * step);
    const auto requests = server.Requests();
    // This client runs on the real clock and the retries span at least 450 ms. An equal date and
    // signature on the first and third request show that a retry repeats the request already
    // built.
    EXPECT_EQ(requests[0].Header("Date"), requests[2].Header("Date"));
    EXPECT_EQ(requests[0].Header("Authorization"), requests[2].Header("Authorization"));
    EXPECT_TRUE(log.Contains(Level::Debug, "Error calling UEM device service, http status 503"));
    // The count falls after each failure: 2 left after the first attempt, 1 after the second, so
    // three attempts are made in all.
    EXPECT_TRUE(log.Contains(Level::Debug, "Retrying UEM request, retries left: 2"));
    EXPECT_TRUE(log.Contains(Level::Debug, "Retrying UEM request, retries left: 1"));
}

// Whatever the kind of failure, the caller sees the same status and an empty reply after the third
// attempt; only the log tells the kinds apart.
TEST(VantleConnectorUemClientMacosTest, ThreeFailedAttemptsGiveTooManyRequests) {
    struct Case {
        const char* name;
        std::optional<ScriptedHttpReply> reply;  // none: nothing listens
        const char* logged;
    };
    const Case cases[] = {
        {"transport", std::nullopt, "http status: 2, status code: 0"},
        {"busy", ScriptedHttpReply::Status(503, "Busy"), "Error calling UEM device service, http status 503"},
        {"no status header", ScriptedHttpReply::Status(403, "Forbidden").WithHeader("x-qn-error-message", "m"),
         "response is missing 'x-qn-status' header"},
        {"no message header", ScriptedHttpReply::Status(403, "Forbidden").WithHeader("x-qn-status", "1001"),
         "response is missing 'x-qn-error-message' header"},
        {"other refusal", Refused("1002"), "QN status: 1002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the transport case the optional is empty and must not be dereferenced. That holds
        // because the client is pointed at the closed port, so this handler never runs for it.
        TokenServer server([&](const ReceivedHttpRequest&) { return *c.reply; });
        // The base URL is a bare host and port; a scheme in front of it is refused as an invalid
        // parameter.
        const std::string baseUrl = c.reply ? server.BaseUrl() : "127.0.0.1:" + std::to_string(ClosedPort());
        auto client = MakeClient(5ms);
        TokenResults results;
        LogCapture log(VantleConnectorLogger());
        ASSERT_EQ(client->CreateAndSendUemRequest(Config(baseUrl), results.Callback()), TlmStatus::Success);
        const auto result = results.Next();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, TlmStatus::TooManyRequests);
        EXPECT_EQ(result->reply, "");
        // Three requests show that a reply of each kind was retried to the end; with nothing
        // listening on the port, this server must have seen none.
        EXPECT_EQ(server.RequestCount(), c.reply ? 3u : 0u);
        EXPECT_TRUE(log.Contains(c.logged));
        EXPECT_TRUE(log.Contains(Level::Info, "Failed to retrieve JWT from UEM device server, retried 3 times"));
    }
}

TEST(VantleConnectorUemClientMacosTest, AReplyPastTheTokenBodyLimitFailsEachAttemptLikeAnyOtherFailure) {
    // 4 * 1024 * 1024 is 4194304, the number the endless case expects in the log; the two must
    // change together.
    constexpr std::size_t kTokenBodyLimit = 4 * 1024 * 1024;
    struct Case {
        const char* name;
        ScriptedHttpReply reply;
        const char* loggedByTheTransfer;  // empty: refused on its declared length, before any of it came
    };
    const Case cases[] = {
        // Far below the library's default limit, so only the token request's own limit refuses it.
        {"declared one byte over", ScriptedHttpReply::Ok(std::string(kTokenBodyLimit + 1, 't')), ""},
        {"endless", ScriptedHttpReply::Endless(), "is larger than 4194304 bytes; the transfer ends"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TokenServer server([&](const ReceivedHttpRequest&) { return c.reply; });
        auto client = MakeClient(5ms);
        TokenResults results;
        LogCapture log(VantleConnectorLogger());
        // The transfer's own messages go to the HTTP library's log, not the connector's, so they
        // need a second capture.
        LogCapture transfers(HttpLibDiag());
        ASSERT_EQ(client->CreateAndSendUemRequest(Config(server.BaseUrl()), results.Callback()), TlmStatus::Success);
        const auto result = results.Next();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, TlmStatus::TooManyRequests);
        EXPECT_TRUE(result->reply.empty()) << result->reply.size() << " bytes handed back";
        EXPECT_EQ(server.RequestCount(), 3u);
        // The same "http status: 2" that a refused connection logs: an oversized body counts as a
        // failed transfer, not as an answer from the service, and so is retried.
        EXPECT_TRUE(log.Contains(Level::Debug, "Response from UEM http request, http status: 2,"));
        EXPECT_TRUE(log.Contains(Level::Debug, "Retrying UEM request, retries left: 1"));
        EXPECT_TRUE(log.Contains(Level::Info, "Failed to retrieve JWT from UEM device server, retried 3 times"));
        if (*c.loggedByTheTransfer != '\0') {
            EXPECT_TRUE(transfers.Contains(Level::Warn, c.loggedByTheTransfer));
        }
    }
}

// A refusal with status "1001 expired" and a message ends the request on the first attempt, since
// repeating it with the same key cannot help. Compare the "no message header" case above, where
// status 1001 without a message is retried three times.
TEST(VantleConnectorUemClientMacosTest, AnExpiredKeyIsReportedAtOnce) {
    TokenServer server([](const ReceivedHttpRequest&) { return Refused("1001 expired"); });
    auto client = MakeClient();
    TokenResults results;
    LogCapture log(VantleConnectorLogger());
    ASSERT_EQ(client->CreateAndSendUemRequest(Config(server.BaseUrl()), results.Callback()), TlmStatus::Success);
    const auto result = results.Next();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, TlmStatus::AuthenticateFail);
    EXPECT_EQ(result->reply, "");
    // One request only: an expired key uses none of the retries.
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_TRUE(log.Contains(Level::Debug, "HMAC is expired, retry request after vantle config update"));
    // The header values came with their line ends; each record is one line.
    EXPECT_TRUE(log.Contains(Level::Info,
                             "UEM device service API rejected; QN status: 1001 expired, QN error message: refused"));
    for (const auto& line : log.Lines())
        EXPECT_EQ(line.text.find_first_of("\r\n"), std::string::npos) << line.text;
    // Idle again: the next request is taken.
    EXPECT_EQ(client->CreateAndSendUemRequest(Config(server.BaseUrl()), results.Callback()), TlmStatus::Success);
    EXPECT_TRUE(results.Next());
}

// All cases share one client, so a refused call that left it busy would make the next one answer
// something other than InvalidParam.
TEST(VantleConnectorUemClientMacosTest, MissingOrUnsafeAgentValuesSendNothing) {
    TokenServer server([](const ReceivedHttpRequest&) { return TokenReply(); });
    const std::string base = server.BaseUrl();
    struct Case {
        VantleConfigMacos config;
        const char* logged;
    };
    const Case cases[] = {
        {Config(""), "Vantle data missing base URL"},
        {Config(base, ""), "Vantle data missing header params"},
        {Config(base, "UDID-1", ""), "Vantle data missing hmac or header params"},
        // Each would change where the request goes or what it carries.
        {Config(base + "/evil?x="), "base URL is not a host with an optional port"},
        {Config("https://" + base), "base URL is not a host with an optional port"},
        {Config("user@" + base), "base URL is not a host with an optional port"},
        {Config(base, "../../admin"), "device udid is not"},
        {Config(base, ".."), "device udid is not"},
        {Config(base, "U1\r\nX-Injected: 1"), "device udid is not"},
        {Config(base, "U1?TokenType=Other#"), "device udid is not"},
    };
    auto client = MakeClient();
    TokenResults results;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config.baseUrl + " " + c.config.deviceUdid);
        // A fresh capture for each case, so a message logged for an earlier one cannot satisfy
        // this check.
        LogCapture log(VantleConnectorLogger());
        EXPECT_EQ(client->CreateAndSendUemRequest(c.config, results.Callback()), TlmStatus::InvalidParam);
        EXPECT_TRUE(log.Contains(Level::Debug, c.logged));
    }
    // Still idle, and nothing was sent for any of them.
    ASSERT_EQ(client->CreateAndSendUemRequest(Config(base), results.Callback()), TlmStatus::Success);
    const auto result = results.Next();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, TlmStatus::Success);
    EXPECT_EQ(server.RequestCount(), 1u);
    // Next has already taken the one good result, so none left over means that no refused call
    // reached the callback as well.
    EXPECT_EQ(results.Count(), 0u);
}

TEST(VantleConnectorUemClientMacosTest, ASecondRequestWhileOneIsInFlightIsRefusedAndTheFirstGoesOn) {
    std::promise<void> release;
    // Shared so that the handler can hold its own copy, which a plain future does not allow. The
    // handler blocks on it, keeping the first request unanswered until the test lets it go.
    std::shared_future<void> released = release.get_future().share();
    TokenServer server([released](const ReceivedHttpRequest&) {
        released.wait();
        return TokenReply("first");
    });
    auto client = MakeClient();
    TokenResults results;
    ASSERT_EQ(client->CreateAndSendUemRequest(Config(server.BaseUrl()), results.Callback()), TlmStatus::Success);
    // Waits until the server has the first request, so the second call surely meets one in flight.
    ASSERT_TRUE(zv::testing::Eventually([&] { return server.Arrivals().size() == 1; }));
    // A different device id, though the values themselves are valid: the refusal comes from the
    // client's state, not from its parameters.
    EXPECT_EQ(client->CreateAndSendUemRequest(Config(server.BaseUrl(), "OTHER"), results.Callback()),
              TlmStatus::InvalidState);
    // Must come before Next, as the first reply cannot be sent until the handler is released.
    release.set_value();
    const auto result = results.Next();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->reply, R"({"Token":"first"})");
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(VantleConnectorUemClientMacosTest, CancelDuringTheRetryWaitEndsTheRequestWithoutItsCallback) {
    TokenServer server(InOrder({ScriptedHttpReply::Status(503, "Busy"), TokenReply("second")}));
    // Long enough that only a cancel that failed would still be waiting when the test ends.
    auto client = MakeClient(30s);
    TokenResults abandoned;
    LogCapture log(VantleConnectorLogger());
    ASSERT_EQ(client->CreateAndSendUemRequest(Config(server.BaseUrl()), abandoned.Callback()), TlmStatus::Success);
    // This line is logged once the first attempt has failed, so the cancel below meets the retry
    // wait and not the transfer.
    ASSERT_TRUE(zv::testing::Eventually([&] { return log.Contains("Retrying UEM request, retries left: 2"); }));
    client->CancelRequest();
    EXPECT_TRUE(log.Contains(Level::Debug, "VantleConnectorUemClientMacos cancel request"));
    // Idle at once: a new request is taken and answered.
    TokenResults next;
    // The new device id tells this request from a late retry of the cancelled one, which would
    // still carry UDID-1.
    ASSERT_EQ(client->CreateAndSendUemRequest(Config(server.BaseUrl(), "UDID-2"), next.Callback()), TlmStatus::Success);
    const auto result = next.Next();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, TlmStatus::Success);
    const auto requests = server.Requests();
    // The cancelled request's only attempt and the new request; a third would be a retry that
    // outlived the cancel.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("qn-device-uid"), "UDID-2");
    EXPECT_EQ(abandoned.Count(), 0u);
    // A cancel with nothing in flight only says so.
    client->CancelRequest();
    EXPECT_TRUE(log.Contains(Level::Debug, "No request active"));
}

TEST(VantleConnectorUemClientMacosTest, AClientGoneBeforeItsResponseIsNotCalled) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TokenServer server([released](const ReceivedHttpRequest&) {
        released.wait();
        return TokenReply();
    });
    auto client = MakeClient();
    TokenResults results;
    ASSERT_EQ(client->CreateAndSendUemRequest(Config(server.BaseUrl()), results.Callback()), TlmStatus::Success);
    ASSERT_TRUE(zv::testing::Eventually([&] { return server.Arrivals().size() == 1; }));
    // Taken before the reset, as it is the only way left to see whether the client has been
    // destroyed.
    const std::weak_ptr<VantleConnectorUemClientMacos> weak = client;
    // Drops the test's reference while the handler still holds the reply, so the response can only
    // come after the owner has let go.
    client.reset();
    release.set_value();
    // Polled, because work still in flight may hold the client for a moment; it must not keep it
    // alive for good.
    EXPECT_TRUE(zv::testing::Eventually([&] { return weak.expired(); }));
    EXPECT_EQ(results.Count(), 0u);
}

}  // namespace
}  // namespace telemetry::macos
