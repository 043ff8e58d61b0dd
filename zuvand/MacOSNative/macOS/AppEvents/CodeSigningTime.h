#pragma once
// The secure signing time of a code file, as crash reports give it for the crashed application
// and its faulting module: milliseconds since 1970, or 0 (with a log line saying why) when there
// is no file, no code object, no signing information or no secure timestamp.
//
//   info.appTimeStamp = CodeSigningTime::of(info.appPath);
//
// On this platform signatures are detached CMS signatures beside the file, which carry no
// timestamp authority's countersignature: the signing information of a readable file never holds
// a secure timestamp, so every readable file answers 0 through the missing-timestamp step. The
// path comes out of a report: a link, a FIFO or a device there is no static code (0, opened
// without waiting and never read).
// Stateless; any thread.

#include <cstdint>
#include <string>

namespace macosnative {

class CodeSigningTime {
public:
    CodeSigningTime() = delete;

    static std::uint64_t of(const std::string& path);
};

}  // namespace macosnative
