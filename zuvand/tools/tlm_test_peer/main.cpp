// A scripted peer for the TLM connection tests: it plays the telemetry service (serving an
// endpoint) or a client program (opening a stream) with the real IPC library, but speaks no TLM
// itself: the test scripts every byte, so a fault of our own TLM code cannot be mirrored here.
//
//   tlm_test_peer listen <endpoint GUID>
//   tlm_test_peer connect <endpoint GUID> <stream name>
//
// Standard output, one event a line (flushed):
//   LISTENING             the endpoint accepts streams
//   OPENED <name>         a stream was accepted, or the connect succeeded
//   REFUSED <status>      the connect failed with that IPC status number
//   RECV <hex>            one message arrived, its bytes in hexadecimal
//   ENDED                 the stream ended
// Standard input, one command a line:
//   SEND <hex>            send these bytes as one message
//   CLOSE                 close the stream
//   BECOME-ROOT           take effective user id 0 (when started with a saved id of 0), then
//                         answer ROOT
// The program ends at the end of its input.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "sarvik/lib/ipc/ipclib/ZqIpclib.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibListener.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "src/lib/utils/GuidUtils.h"
#include "tools/console/ConsoleLine.h"

namespace {

using sarvik::ipc::ZqIpclibMsg;
using sarvik::ipc::ZqIpclibStream;

std::mutex g_streamMutex;
std::shared_ptr<ZqIpclibStream> g_stream;

void Emit(const std::string& line) {
    tools::PrintLineText(line);
}

std::string ToHex(const uint8_t* bytes, uint32_t size) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (uint32_t i = 0; i < size; ++i) {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 0x0F]);
    }
    return hex;
}

bool FromHex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return true;
}

void OnMessage(ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg> message) {
    if (!message || message->getSize() == 0) {
        Emit("ENDED");
        return;
    }
    Emit("RECV " + ToHex(message->getBuffer(), message->getSize()));
}

void OnIncomingStream(std::shared_ptr<ZqIpclibStream> stream) {
    if (stream->accept(sarvik::Flags<sarvik::ipc::ZqIpclibStreamFlag>(), OnMessage) != ZqIpcStatusCode::Success) {
        return;
    }
    {
        std::lock_guard lock(g_streamMutex);
        g_stream = stream;
    }
    Emit("OPENED " + stream->getName());
}

std::shared_ptr<ZqIpclibStream> CurrentStream() {
    std::lock_guard lock(g_streamMutex);
    return g_stream;
}

void Send(const std::string& hex) {
    std::string bytes;
    const auto stream = CurrentStream();
    if (!stream || !FromHex(hex, bytes) || bytes.empty()) {
        Emit("ERROR cannot send");
        return;
    }
    auto* buffer = static_cast<uint8_t*>(std::malloc(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer);
    const auto sent = stream->send(sarvik::Flags<sarvik::ipc::ZqIpclibMsgFlag>(), static_cast<uint32_t>(bytes.size()),
                                   buffer, [](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg> message) {
                                       std::free(const_cast<uint8_t*>(message->getBuffer()));
                                   });
    if (!sent) {
        std::free(buffer);
        Emit("ERROR send refused");
    }
}

// Follows the commands of standard input until it ends.
void RunCommands() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("SEND ", 0) == 0) {
            Send(line.substr(5));
        } else if (line == "BECOME-ROOT") {
            Emit(seteuid(0) == 0 ? "ROOT" : "ERROR seteuid");
        } else if (line == "CLOSE") {
            if (const auto stream = CurrentStream()) {
                (void)stream->close(std::chrono::milliseconds::max());
            }
        }
    }
}

int Serve(sarvik::ipc::ZqIpclib& ipc, const _GUID& endpoint) {
    auto listener =
        ipc.listen(endpoint, sarvik::Flags<sarvik::ipc::ZqIpclibListenerFlag>(0x20), OnIncomingStream, nullptr);
    if (!listener || (*listener)->accepting() != ZqIpcStatusCode::Success) {
        std::cerr << "tlm_test_peer: cannot listen\n";
        return 1;
    }
    Emit("LISTENING");
    RunCommands();
    (void)(*listener)->close();
    return 0;
}

#ifdef ZV_TEST_TIME_SCALE
constexpr int kTimeScale = ZV_TEST_TIME_SCALE;
#else
constexpr int kTimeScale = 1;
#endif

int Connect(sarvik::ipc::ZqIpclib& ipc, const _GUID& endpoint, const std::string& name) {
    auto stream =
        ipc.connect(endpoint, name, sarvik::Flags<sarvik::ipc::ZqIpclibStreamFlag>(0x21), OnMessage, 0, nullptr);
    if (!stream) {
        Emit("REFUSED " + std::to_string(static_cast<uint32_t>(stream.error())));
    } else if (const auto status = (*stream)->completeConnect(); status != ZqIpcStatusCode::Success) {
        Emit("REFUSED " + std::to_string(static_cast<uint32_t>(status)));
    } else {
        {
            std::lock_guard lock(g_streamMutex);
            g_stream = *stream;
        }
        Emit("OPENED " + name);
    }
    RunCommands();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    telemetry::_TlmUuid uuid{};
    const bool valid = ((mode == "listen" && argc == 3) || (mode == "connect" && argc == 4)) &&
                       telemetry::guidutils::StringToTlmUuid(argv[2], uuid);
    if (!valid) {
        std::cerr << "usage: tlm_test_peer listen <endpoint GUID>\n"
                     "       tlm_test_peer connect <endpoint GUID> <stream name>\n";
        return 2;
    }
    const _GUID endpoint = telemetry::guidutils::TlmUuidToGuid(uuid);
    // The side that accepts checks this program's signature before it answers, which takes a
    // sanitizer build several times longer.
    sarvik::ipc::ZqIpclibEndpointOptions options;
    options.openAckTimeout *= kTimeScale;
    options.handshakeTimeout *= kTimeScale;
    auto ipc = sarvik::ipc::ZqIpclib::makeZqIpclib(options);
    if (ipc->init(sarvik::Flags<sarvik::ipc::ZqIpclibFlag>(2)) != ZqIpcStatusCode::Success) {
        std::cerr << "tlm_test_peer: cannot start the IPC library\n";
        return 1;
    }
    const int status = mode == "listen" ? Serve(*ipc, endpoint) : Connect(*ipc, endpoint, argv[3]);
    {
        std::lock_guard lock(g_streamMutex);
        g_stream.reset();
    }
    (void)ipc->uninit();
    return status;
}
