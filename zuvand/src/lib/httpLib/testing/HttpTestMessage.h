#pragma once
// Test support: the HTTP/1.1 messages the loopback servers receive and send: a received request
// as it came (method, target, headers in order with their case, body) and a scripted reply.
//
//   ReceivedHttpRequest request = ...;
//   EXPECT_EQ(request.Header("authorization"), "Bearer abc");
//   auto reply = ScriptedHttpReply::Status(301, "Moved").WithHeader("Location", url);
//   stream.WriteAll(reply.Format(request.method == "HEAD"));
//
// Plain values; copy freely.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telemetry::testing {

using HttpTestHeaders = std::vector<std::pair<std::string, std::string>>;

struct ReceivedHttpRequest {
    std::string method;
    std::string target;  // as on the request line: a path, or a whole URL through a proxy
    std::string version;
    HttpTestHeaders headers;
    std::string body;

    // The value of the first header of that name, compared without case; empty when none.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

struct ScriptedHttpReply {
    static constexpr std::size_t kEndless = SIZE_MAX;

    int status = 200;
    std::string reason = "OK";
    HttpTestHeaders headers;
    std::string body = "hello";
    bool closeAfter = false;  // "Connection: close" and the connection ends after the reply
    bool silent = false;      // nothing is sent; the connection stays open until the client goes
    bool endless = false;     // a chunked body whose chunks follow one another until the client goes
    // A chunked body followed by this many trailer lines of about a KiB; kEndless: one after
    // another until the client goes.
    std::size_t trailerLines = 0;
    bool renegotiate = false;  // the server makes a new TLS handshake on the connection before it answers

    // 200 with that body; a status with an empty body; no answer at all; a 200 that never ends;
    // a 200 whose body ends but whose trailers never do.
    static ScriptedHttpReply Ok(std::string body = "hello");
    static ScriptedHttpReply Status(int status, std::string reason);
    static ScriptedHttpReply Silent();
    static ScriptedHttpReply Endless();
    static ScriptedHttpReply EndlessTrailers();
    ScriptedHttpReply& WithHeader(std::string name, std::string value);
    ScriptedHttpReply& WithBody(std::string text);
    ScriptedHttpReply& WithTrailerLines(std::size_t count);

    // The reply's bytes; Content-Length always, the body left out for a HEAD request. For an
    // endless reply, or one with trailers, only the head, announcing a chunked body.
    std::string Format(bool forHead) const;
    // One chunk of an endless body, as the chunked coding frames it.
    static std::string EndlessChunk();
    // The body as one chunk and the last chunk, which the trailers follow.
    std::string BodyBeforeTrailers() const;
    // Trailer lines `first` to `first + count - 1`, each of about a KiB; their names repeat
    // after 1024 lines.
    static std::string TrailerLines(std::size_t first, std::size_t count);
};

class TestByteStream;

// Reads one request after another from a kept-alive connection.
class HttpRequestReader {
public:
    explicit HttpRequestReader(TestByteStream& stream) : m_stream(stream) {}

    // The next request, or nothing at the end of the stream or on a malformed request.
    std::optional<ReceivedHttpRequest> Next();
    // Every byte read from the stream so far.
    const std::string& Received() const { return m_received; }

private:
    bool Fill();
    std::optional<std::string> TakeLine();
    bool TakeBytes(std::size_t count, std::string& into);
    bool TakeChunkedBody(std::string& into);

    TestByteStream& m_stream;
    std::string m_buffer;
    std::string m_received;
};

}  // namespace telemetry::testing
