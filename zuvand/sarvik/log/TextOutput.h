#pragma once
// Appends text to a format output in one copy (std::copy into fmt's appender goes one
// character at a time).

#include <string_view>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace sarvik::log::detail {

inline fmt::appender AppendText(fmt::appender out, std::string_view text) {
    return fmt::format_to(out, FMT_COMPILE("{}"), fmt::string_view(text.data(), text.size()));
}

}  // namespace sarvik::log::detail
