// Reading requests and writing replies of the loopback HTTP servers.
#include "src/lib/httpLib/testing/HttpTestMessage.h"

#include <strings.h>

#include <charconv>
#include <sstream>

#include "src/lib/httpLib/testing/TestByteStream.h"

namespace telemetry::testing {
namespace {

// Models the HTTP/1.1 exchange of a test server: replies are described as data and turned into
// wire text, while requests are parsed from a byte stream. A reply starts from a factory such as
// Ok, is adjusted by the With methods and is written by Format, whose chunked head fits the pieces
// made by EndlessChunk, BodyBeforeTrailers and TrailerLines. HttpRequestReader::Next builds on
// TakeLine, TakeBytes and TakeChunkedBody, which share m_buffer and call Fill when it runs short.
// Header names compare without regard to case.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

// The first match wins when a header repeats. A missing header and one with an empty value both
// give an empty text; HasHeader tells them apart.
std::string ReceivedHttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (SameName(key, name))
            return value;
    return {};
}

bool ReceivedHttpRequest::HasHeader(std::string_view name) const {
    for (const auto& header : headers)
        if (SameName(header.first, name))
            return true;
    return false;
}

ScriptedHttpReply ScriptedHttpReply::Ok(std::string body) {
    ScriptedHttpReply reply;
    reply.body = std::move(body);
    return reply;
}

ScriptedHttpReply ScriptedHttpReply::Status(int status, std::string reason) {
    ScriptedHttpReply reply;
    reply.status = status;
    reply.reason = std::move(reason);
    // Drops any default body, so Format announces Content-Length: 0 unless WithBody sets one
    // afterwards.
    reply.body.clear();
    return reply;
}

ScriptedHttpReply ScriptedHttpReply::Silent() {
    ScriptedHttpReply reply;
    reply.silent = true;
    return reply;
}

ScriptedHttpReply ScriptedHttpReply::Endless() {
    ScriptedHttpReply reply;
    reply.endless = true;
    return reply;
}

ScriptedHttpReply ScriptedHttpReply::EndlessTrailers() {
    return Ok().WithTrailerLines(kEndless);
}

ScriptedHttpReply& ScriptedHttpReply::WithTrailerLines(std::size_t count) {
    trailerLines = count;
    return *this;
}

ScriptedHttpReply& ScriptedHttpReply::WithHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

ScriptedHttpReply& ScriptedHttpReply::WithBody(std::string text) {
    body = std::move(text);
    return *this;
}

std::string ScriptedHttpReply::Format(bool forHead) const {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    // A chunked reply carries no Content-Length and stops after its head here; the chunks are made
    // by the other methods.
    if (endless || trailerLines > 0)
        return text + "Transfer-Encoding: chunked\r\n\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (closeAfter)
        text += "Connection: close\r\n";
    text += "\r\n";
    // A reply to HEAD still announces the length of the body it leaves out.
    if (!forHead)
        text += body;
    return text;
}

std::string ScriptedHttpReply::EndlessChunk() {
    constexpr std::size_t kChunkBytes = 64 * 1024;
    // The size line is hexadecimal: 10000 is 65536, which equals 64 * 1024, so it must change
    // together with kChunkBytes.
    static const std::string chunk = "10000\r\n" + std::string(kChunkBytes, 'x') + "\r\n";
    return chunk;
}

std::string ScriptedHttpReply::BodyBeforeTrailers() const {
    std::ostringstream chunk;
    if (!body.empty())
        chunk << std::hex << body.size() << "\r\n" << body << "\r\n";
    chunk << "0\r\n";
    return chunk.str();
}

std::string ScriptedHttpReply::TrailerLines(std::size_t first, std::size_t count) {
    static const std::string filler(1000, 't');
    std::string lines;
    // Names repeat after 1024 numbers: first 1023 and count 2 give X-Trailer-1023 and X-Trailer-0.
    for (std::size_t n = first; n < first + count; ++n)
        lines += "X-Trailer-" + std::to_string(n % 1024) + ": " + filler + "\r\n";
    return lines;
}

// None covers both an ended stream and a malformed request. Bytes past the request stay in
// m_buffer for the next call.
std::optional<ReceivedHttpRequest> HttpRequestReader::Next() {
    auto requestLine = TakeLine();
    while (requestLine && requestLine->empty())  // tolerated between kept-alive requests
        requestLine = TakeLine();
    if (!requestLine)
        return std::nullopt;
    ReceivedHttpRequest request;
    std::string_view line = *requestLine;
    auto firstSpace = line.find(' ');
    auto lastSpace = line.rfind(' ');
    // Both searches give the same position when the line has a single space, so a request line
    // such as "GET /" without a version is refused.
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace)
        return std::nullopt;
    request.method = line.substr(0, firstSpace);
    request.target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    request.version = line.substr(lastSpace + 1);
    for (;;) {
        auto headerLine = TakeLine();
        if (!headerLine)
            return std::nullopt;
        if (headerLine->empty())
            break;
        auto colon = headerLine->find(':');
        if (colon == std::string::npos)
            return std::nullopt;
        std::string_view text = *headerLine;
        request.headers.emplace_back(std::string(text.substr(0, colon)), std::string(Trim(text.substr(colon + 1))));
    }
    if (SameName(request.Header("Transfer-Encoding"), "chunked")) {
        if (!TakeChunkedBody(request.body))
            return std::nullopt;
    } else if (std::string length = request.Header("Content-Length"); !length.empty()) {
        std::size_t count = 0;
        auto parsed = std::from_chars(length.data(), length.data() + length.size(), count);
        if (parsed.ec != std::errc() || !TakeBytes(count, request.body))
            return std::nullopt;
    }
    return request;
}

bool HttpRequestReader::Fill() {
    char chunk[16384];
    std::size_t got = m_stream.Read(chunk, sizeof(chunk));
    if (got == 0)
        return false;
    m_buffer.append(chunk, got);
    // m_received keeps all that was read, while m_buffer shrinks as lines and bytes are taken.
    m_received.append(chunk, got);
    return true;
}

std::optional<std::string> HttpRequestReader::TakeLine() {
    for (;;) {
        auto end = m_buffer.find("\r\n");
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 2);
            return line;
        }
        if (!Fill())
            return std::nullopt;
    }
}

bool HttpRequestReader::TakeBytes(std::size_t count, std::string& into) {
    while (m_buffer.size() < count)
        if (!Fill())
            return false;
    into.append(m_buffer, 0, count);
    m_buffer.erase(0, count);
    return true;
}

bool HttpRequestReader::TakeChunkedBody(std::string& into) {
    for (;;) {
        auto sizeLine = TakeLine();
        if (!sizeLine)
            return false;
        std::size_t size = 0;
        auto parsed = std::from_chars(sizeLine->data(), sizeLine->data() + sizeLine->size(), size, 16);
        if (parsed.ec != std::errc())
            return false;
        // Size 0 ends the body; the line after it is taken too, so that it is not read as part of
        // the next request.
        if (size == 0)
            return TakeLine().has_value();
        std::string crlf;
        // The CRLF after the data is not part of the body; taking it puts the next size line at
        // the front of m_buffer.
        if (!TakeBytes(size, into) || !TakeBytes(2, crlf))
            return false;
    }
}

}  // namespace telemetry::testing
