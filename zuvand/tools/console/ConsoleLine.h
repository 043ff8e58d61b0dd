#pragma once
// Whole lines on standard output from any thread of a peer program, between the console sink's
// log records: a script or test reading the output splits it into lines, so a line must reach
// the stream in one piece. The line and its end go out in one stdio call, which holds the
// stream's lock for the call, as the console sink's one write per record does.
//
//   tools::PrintLine("reply {}", payload);

#include <cstdio>
#include <string>

#include <fmt/format.h>

namespace tools {

inline void PrintLineText(std::string line) {
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

template <typename... Args>
void PrintLine(fmt::format_string<Args...> format, Args&&... args) {
    PrintLineText(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tools
