// Connection loop of the loopback HTTP(S) test server.
#include "src/lib/httpLib/testing/HttpTestServer.h"

#include <algorithm>

namespace telemetry::testing {

// Answers requests on each connection in a loop: it takes the plain socket or completes a TLS
// handshake, reads a request, records it, asks the handler for a reply and writes that in the form
// its flags choose. The loop ends when the client goes, a write fails or the reply calls for
// closing. Recorded requests and bytes are shared by all connection threads under one mutex, while
// the counters are atomic.
HttpTestServer::HttpTestServer(Handler handler) : m_handler(std::move(handler)) {
    m_listener = std::make_unique<zv::testing::LoopbackListener>([this](int fd) { Serve(fd); });
}

HttpTestServer::HttpTestServer(TlsServerIdentity identity, Handler handler) : m_handler(std::move(handler)) {
    // Set before the listener exists, because Serve decides between TLS and plain by whether m_tls
    // holds a value.
    m_tls.emplace(std::move(identity));
    m_listener = std::make_unique<zv::testing::LoopbackListener>([this](int fd) { Serve(fd); });
}

HttpTestServer::~HttpTestServer() {
    m_listener->Stop();
}

std::string HttpTestServer::Url(std::string_view path, std::string_view host) const {
    return std::string(m_tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(Port()) +
           std::string(path);
}

std::vector<ReceivedHttpRequest> HttpTestServer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t HttpTestServer::RequestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

std::string HttpTestServer::ReceivedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_receivedBytes;
}

bool HttpTestServer::SendTrailedReply(TestByteStream& stream, const ScriptedHttpReply& reply) {
    if (!stream.WriteAll(reply.Format(false)) || !stream.WriteAll(reply.BodyBeforeTrailers()))
        return false;
    constexpr std::size_t kBatch = 64;
    // With 100 lines this writes 64 and then 36. With kEndless it is in practice a failed write
    // that ends the loop.
    for (std::size_t sent = 0; sent < reply.trailerLines; sent += kBatch) {
        const std::size_t count = std::min(kBatch, reply.trailerLines - sent);
        if (!stream.WriteAll(ScriptedHttpReply::TrailerLines(sent, count)))
            return false;
    }
    // The empty line ends the trailers; without it the client would still be waiting for the reply
    // to finish.
    return stream.WriteAll("\r\n");
}

void HttpTestServer::Serve(int fd) {
    std::unique_ptr<TestByteStream> stream;
    if (m_tls) {
        stream = m_tls->Accept(fd);
        if (!stream) {
            ++m_failedHandshakes;
            return;
        }
    } else {
        stream = std::make_unique<PlainByteStream>(fd);
    }
    HttpRequestReader reader(*stream);
    std::size_t recorded = 0;
    auto record = [&] {
        std::lock_guard lock(m_mutex);
        // Received() grows over the whole connection, so only the part from `recorded` on is new:
        // after 120 bytes were recorded, the next call appends from offset 120.
        m_receivedBytes.append(reader.Received(), recorded);
        recorded = reader.Received().size();
    };
    while (auto request = reader.Next()) {
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(*request);
        }
        record();
        // Runs without the mutex, so a handler may call accessors such as RequestCount, which
        // already includes this request.
        ScriptedHttpReply reply = m_handler ? m_handler(*request) : ScriptedHttpReply{};
        if (reply.silent)
            continue;
        if (reply.renegotiate) {
            // Comes before any byte of the reply. A plain stream returns false here, so the
            // connection ends unanswered.
            if (!stream->Renegotiate())
                break;
            ++m_renegotiations;
        }
        if (reply.endless) {
            if (stream->WriteAll(reply.Format(false)))
                while (stream->WriteAll(ScriptedHttpReply::EndlessChunk())) {
                }
            break;
        }
        if (reply.trailerLines > 0) {
            if (!SendTrailedReply(*stream, reply))
                break;
            continue;
        }
        if (!stream->WriteAll(reply.Format(request->method == "HEAD")) || reply.closeAfter)
            break;
    }
    // Picks up bytes that never became a whole request, such as a truncated or malformed one.
    record();
}

}  // namespace telemetry::testing
