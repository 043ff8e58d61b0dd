// The message table by libcurl result code.
#include "src/lib/httpLib/libcurl/CurlResultMessage.h"

#include <array>
#include <utility>

namespace telemetry {

// Searches a fixed table in order and returns a view of a string literal, so the result stays
// valid for the whole run and needs no freeing. The array size is written out: a further row does
// not compile until 25 is raised.
std::string_view CurlResultMessage(int code) {
    static constexpr std::array<std::pair<int, std::string_view>, 25> kMessages{{
        {0, ""},
        {1, "Error: unsupported protocol"},
        {2, "Error: libcurl init failed"},
        {3, "Error: url is malforrmat"},
        {5, "Error: couldn't resolve proxy"},
        {6, "Error: couldn't resolve host"},
        {7, "Error: connection failure"},
        {23, "Error: write error"},
        {28, "Error: operation timed out"},
        {35, "Error: SSL connect error"},
        {42, "Error: aborted by callback"},
        {47, "Error: too many redirects"},
        {52, "Error: empty response"},
        {53, "Error: SSL crypto engine not found"},
        {54, "Error: SSL crypto engine set failed"},
        {55, "Error: network send error"},
        {56, "Error: network receive error"},
        {58, "Error: SSL local certificate error"},
        {59, "Error: SSL couldn't use specified cipher suite"},
        {60, "Error: SSL remote certificate error"},
        {66, "Error: SSL crypto engine init failed"},
        {77, "Error: couldn't load CACERT file"},
        {80, "Error: failed to shut down the SSL connection"},
        {82, "Error: could't load CRL file, missing or wrong format"},
        {83, "Error: SSL CACERT issuer error"},
    }};
    // A linear search copes with the gaps between codes: 28 matches at the ninth row, while 4
    // passes all 25 without a match.
    for (const auto& [number, message] : kMessages)
        if (number == code)
            return message;
    // Negative numbers and codes missing from the table end here, so a failure never yields an
    // empty text.
    return "Error: unknown";
}

}  // namespace telemetry
