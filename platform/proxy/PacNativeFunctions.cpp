// Host functions of the script engine. Each does its work in plain C++ first and touches the
// engine's stack only with the result, since an engine error unwinds with longjmp.
#include "platform/proxy/PacNativeFunctions.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "duktape.h"

namespace platform::proxy {

namespace {

constexpr const char kClockKey[] =
    "\xff"
    "pacClock";

duk_ret_t DnsResolve(duk_context* context) {
    const char* host = duk_safe_to_string(context, 0);
    std::optional<std::string> address = PacNativeFunctions::ResolveIPv4(host);
    if (address)
        duk_push_lstring(context, address->data(), address->size());
    else
        duk_push_null(context);
    return 1;
}

duk_ret_t MyIpAddress(duk_context* context) {
    std::string address = PacNativeFunctions::LocalIPv4Address();
    duk_push_lstring(context, address.data(), address.size());
    return 1;
}

duk_ret_t Now(duk_context* context) {
    duk_push_global_stash(context);
    duk_get_prop_string(context, -1, kClockKey);
    auto* clock = static_cast<const PacNativeFunctions::Clock*>(duk_get_pointer(context, -1));
    duk_pop_2(context);
    double now = clock != nullptr && *clock ? static_cast<double>((*clock)()) : duk_get_now(context);
    duk_push_number(context, now);
    return 1;
}

}  // namespace

void PacNativeFunctions::Register(duk_hthread* context, const Clock* clock) {
    duk_push_global_stash(context);
    duk_push_pointer(context, const_cast<Clock*>(clock));
    duk_put_prop_string(context, -2, kClockKey);
    duk_pop(context);

    const duk_function_list_entry functions[] = {
        {"dnsResolve", &DnsResolve, 1},
        {"myIpAddress", &MyIpAddress, 0},
        {"__pacNow", &Now, 0},
        {nullptr, nullptr, 0},
    };
    duk_push_global_object(context);
    duk_put_function_list(context, -1, functions);
    duk_pop(context);
}

std::optional<std::string> PacNativeFunctions::ResolveIPv4(const std::string& host) {
    if (host.empty() || host.find('\0') != std::string::npos)
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const char* written = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    if (written == nullptr)
        return std::nullopt;
    return std::string(text);
}

std::string PacNativeFunctions::LocalIPv4Address() {
    // Connecting a datagram socket sends nothing; it only picks the route and so the address.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(9);
        inet_pton(AF_INET, "192.0.2.1", &remote.sin_addr);
        sockaddr_in local{};
        socklen_t size = sizeof local;
        bool found = connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
                     local.sin_addr.s_addr != htonl(INADDR_ANY);
        close(fd);
        char text[INET_ADDRSTRLEN] = {};
        if (found && inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr)
            return text;
    }
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0) {
        if (auto address = ResolveIPv4(name))
            return *address;
    }
    return "127.0.0.1";
}

}  // namespace platform::proxy
