// Any script text runs to an outcome, within a small heap and a short time, without harm: deep
// nesting, large scripts, scripts that allocate without end, loop over the host functions or throw
// from inside them. A script's answer is well-formed UTF-8, whatever the script's encoding and
// whatever it builds of surrogates, and is read as the resolver reads it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cf/Utf8.h"
#include "platform/proxy/PacResultParser.h"
#include "platform/proxy/PacScriptEngine.h"
#include "testing/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::proxy::PacLimits limits;
    limits.scriptTimeout = std::chrono::milliseconds(100);
    limits.maxHeapBytes = 4 * 1024 * 1024;
    limits.lookupTimeout = std::chrono::milliseconds(10);
    limits.clock = [] { return std::int64_t{1772620215000}; };
    // No name ever leaves the machine; localhost is known, everything else unknown.
    limits.resolver = [](const std::string& host) -> std::optional<std::string> {
        if (host == "localhost")
            return "127.0.0.1";
        return std::nullopt;
    };
    platform::proxy::PacScriptEngine engine(limits);
    const std::string script(reinterpret_cast<const char*>(data), size);
    const platform::proxy::PacOutcome outcome = engine.FindProxyForURL(script, "https://a.example:8443/", "a.example");
    ZV_FUZZ_CHECK(outcome.ok || !outcome.error.empty(), "a failure without a reason");
    if (outcome.ok) {
        ZV_FUZZ_CHECK(platform::cf::utf8::Utf16Length(outcome.value).has_value(), "an answer that is not UTF-8");
        for (const auto& entry : platform::proxy::PacResultParser::parse(outcome.value))
            ZV_FUZZ_CHECK(!entry.port || (*entry.port >= 0 && *entry.port <= 65535), "port out of range");
    }
    return 0;
}
