// Host functions of the script engine. An engine error unwinds with longjmp, past every C++
// destructor: so each does its work in C++ in a frame of its own that has ended before the
// engine's stack is touched with the result, which travels in a plain array.
#include "platform/proxy/PacNativeFunctions.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "duktape.h"
#include "platform/proxy/PacScriptEngine.h"

namespace platform::proxy {

namespace {

// An IPv4 address as text, NUL-terminated; empty when there is none.
using AddressText = std::array<char, INET_ADDRSTRLEN>;

// Gives the script its native functions for name look-up, the machine's own address and the time,
// each finding its PacScriptEngine through the context. Look-ups go through the engine's
// lookUpIPv4, and store copies the answer into a fixed array, where an empty text means none; an
// answer too long to fit with its terminating zero also counts as none. Each function asks
// shouldStop before its work, and the two that may block ask again before pushing a result.
// resolveIPv4 is the resolver used when PacLimits names none.
void store(const std::optional<std::string>& address, AddressText& into) noexcept {
    into.fill('\0');
    if (address && address->size() < into.size())
        std::memcpy(into.data(), address->data(), address->size());
}

// Nothing may be thrown through the interpreter's C frames, so every exception ends here and
// leaves the text empty.
void lookUp(PacScriptEngine& engine, const char* host, AddressText& into) noexcept {
    into.fill('\0');
    try {
        store(engine.lookUpIPv4(host), into);
    } catch (...) {
        // A look-up that cannot be made finds nothing.
    }
}

void localAddress(PacScriptEngine& engine, AddressText& into) noexcept {
    into.fill('\0');
    try {
        // The machine's name is resolved through the engine too, like any name the script asks
        // for.
        store(PacNativeFunctions::localIPv4Address(
                  [&engine](const std::string& host) { return engine.lookUpIPv4(host); }),
              into);
    } catch (...) {
    }
}

duk_ret_t stopped(duk_context* context) {
    PacScriptEngine::abandon(context);
}

duk_ret_t dnsResolve(duk_context* context) {
    PacScriptEngine& engine = PacScriptEngine::ofContext(context);
    if (engine.shouldStop())
        return stopped(context);
    // The converted string stays on the stack at index 0, which keeps the pointer valid during the
    // look-up.
    const char* host = duk_safe_to_string(context, 0);
    AddressText address;
    lookUp(engine, host, address);
    // The look-up may have blocked until the script's time ran out or a stop came.
    if (engine.shouldStop())
        return stopped(context);
    if (address[0] != '\0')
        duk_push_string(context, address.data());
    else
        duk_push_null(context);
    return 1;
}

duk_ret_t myIpAddress(duk_context* context) {
    PacScriptEngine& engine = PacScriptEngine::ofContext(context);
    if (engine.shouldStop())
        return stopped(context);
    AddressText address;
    localAddress(engine, address);
    if (engine.shouldStop())
        return stopped(context);
    duk_push_string(context, address[0] != '\0' ? address.data() : "127.0.0.1");
    return 1;
}

duk_ret_t now(duk_context* context) {
    PacScriptEngine& engine = PacScriptEngine::ofContext(context);
    if (engine.shouldStop())
        return stopped(context);
    duk_push_number(context, static_cast<double>(engine.now()));
    return 1;
}

}  // namespace

void PacNativeFunctions::install(duk_hthread* context) {
    // The number is how many arguments the function sees, missing ones filled with undefined; the
    // null entry ends the list.
    const duk_function_list_entry functions[] = {
        {"dnsResolve", &dnsResolve, 1},
        {"myIpAddress", &myIpAddress, 0},
        {"__pacNow", &now, 0},
        {nullptr, nullptr, 0},
    };
    duk_push_global_object(context);
    duk_put_function_list(context, -1, functions);
    duk_pop(context);
}

std::optional<std::string> PacNativeFunctions::resolveIPv4(const std::string& host) {
    // c_str would cut a name at an embedded zero, and a different name would be looked up.
    if (host.empty() || host.find('\0') != std::string::npos)
        return std::nullopt;
    addrinfo hints{};
    // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // The text is written to a local array, so it outlives the list freed next.
    const char* written = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    if (written == nullptr)
        return std::nullopt;
    return std::string(text);
}

std::string PacNativeFunctions::localIPv4Address(
    const std::function<std::optional<std::string>(const std::string&)>& resolve) {
    // Connecting a datagram socket sends nothing; it only picks the route and so the address.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(9);
        inet_pton(AF_INET, "192.0.2.1", &remote.sin_addr);
        sockaddr_in local{};
        socklen_t size = sizeof local;
        // An unset local address counts as not found and leads on to the host name.
        bool found = connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
                     local.sin_addr.s_addr != htonl(INADDR_ANY);
        close(fd);
        char text[INET_ADDRSTRLEN] = {};
        if (found && inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr)
            return text;
    }
    char name[256] = {};
    // One byte less is offered, so the text stays terminated even if a long name is cut.
    if (gethostname(name, sizeof name - 1) == 0) {
        if (auto address = resolve(name))
            return *address;
    }
    return "127.0.0.1";
}

}  // namespace platform::proxy
