#pragma once
// The text a proxy auto-configuration script answers ("PROXY a:8080; SOCKS b:1080; DIRECT")
// read into its entries, in order. Entries are separated by ';'; each is a keyword (any case)
// and, except DIRECT, a host with an optional ":port" (an IPv6 host in brackets, which the entry
// keeps without them). An entry with an unknown keyword, a port that is not a number from 0 to
// 65535, or a host holding ':' outside brackets is left out; an entry whose host is empty is
// kept, with an empty host, for the caller to judge. A script's answer is as long as it likes,
// and only its first usable entry is used: entries past kMaxEntries are not read, and a host
// longer than any name can be (kMaxHostBytes) leaves its entry out.
//
//   for (const auto& entry : platform::proxy::PacResultParser::parse("PROXY p:3128; DIRECT")) ...
//
// Stateless; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::proxy {

enum class PacProxyType { Direct, Http, Https, Socks };

struct PacProxyEntry {
    PacProxyType type = PacProxyType::Direct;
    std::string host;
    std::optional<int> port;

    bool operator==(const PacProxyEntry&) const = default;
};

class PacResultParser {
public:
    static constexpr std::size_t kMaxEntries = 64;
    static constexpr std::size_t kMaxHostBytes = 255;

    static std::vector<PacProxyEntry> parse(std::string_view text);

private:
    static std::optional<PacProxyEntry> parseEntry(std::string_view entry);
};

}  // namespace platform::proxy
