// The response header callback over any bytes libcurl could deliver: the input is split into
// lines at LF (each kept with its line end, as libcurl hands them over) and stored in order;
// every stored name is the text before the first ":" of the last line that named it, and its
// value that line's text from two bytes after the colon.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "src/lib/httpLib/libcurl/HttpTaskLibcurl.h"

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "header line check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    telemetry::HttpHeaders headers;
    std::map<std::string, std::string> expected;
    for (size_t start = 0; start < input.size();) {
        const size_t end = input.find('\n', start);
        const size_t next = end == std::string_view::npos ? input.size() : end + 1;
        const std::string_view line = input.substr(start, next - start);
        telemetry::HttpTaskLibcurl::StoreHeaderLine(line, headers);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0) {
            const size_t from = colon + 2 < line.size() ? colon + 2 : line.size();
            expected[std::string(line.substr(0, colon))] = std::string(line.substr(from));
        }
        start = next;
    }
    Require(headers.size() == expected.size(), "one entry per name");
    for (const auto& [name, value] : expected) {
        const auto found = headers.find(std::string_view(name));
        Require(found != headers.end(), "every named line is stored");
        Require(found->second == value, "a later line of a name replaces its value");
    }
    return 0;
}
