#pragma once
// fmt formatting of a SourceLocation with a small conversion language:
//   %b base name of the file, %p whole file path, %f function, %l line, %% a percent sign;
//   any other text is copied. An empty format means "%p:%l".
//
//   fmt::format("{:[%b:%l] }", location);   // "[Logger.cpp:42] "
//
// An unknown conversion or a trailing '%' throws std::logic_error("invalid format") while the
// format string is parsed. File and function names are UTF-8 and written in the locale's
// multibyte encoding; a name that cannot be converted writes nothing.

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "sarvik/base/SourceLocation.h"
#include "sarvik/log/TextOutput.h"

namespace sarvik::detail {

// Scans a format up to its closing '}' (or its end), calling the handler for each piece;
// returns where the format ends.
template <typename Char, typename Handler>
constexpr const Char* ParseSourceLocationFormat(const Char* begin, const Char* end, Handler&& handler) {
    const Char* text = begin;
    const Char* it = begin;
    for (; it != end && *it != '}'; ++it) {
        if (*it != '%')
            continue;
        handler.OnText(text, it);
        if (it + 1 == end)
            throw std::logic_error("invalid format");
        switch (*++it) {
            case 'b':
                handler.OnBasename();
                break;
            case 'f':
                handler.OnFunction();
                break;
            case 'l':
                handler.OnLine();
                break;
            case 'p':
                handler.OnFilepath();
                break;
            case '%':
                handler.OnText(it, it + 1);
                break;
            default:
                throw std::logic_error("invalid format");
        }
        text = it + 1;
    }
    handler.OnText(text, it);
    return it;
}

template <typename Char>
struct SourceLocationFormatChecker {
    constexpr void OnText(const Char*, const Char*) {}
    constexpr void OnBasename() {}
    constexpr void OnFunction() {}
    constexpr void OnLine() {}
    constexpr void OnFilepath() {}
};

// Writes UTF-8 text in the locale's multibyte encoding; nothing when it cannot be converted.
fmt::appender OutputUtf8(fmt::appender out, std::string_view utf8);

std::string_view SourceFileBasename(std::string_view path);

template <typename Char, typename OutputIt>
class SourceLocationFormatter {
public:
    SourceLocationFormatter(OutputIt out, const SourceLocation& location) : m_out(out), m_location(location) {}

    void OnText(const Char* first, const Char* last) {
        m_out = log::detail::AppendText(m_out, std::string_view(first, static_cast<std::size_t>(last - first)));
    }
    void OnBasename() {
        if (m_location.File())
            m_out = OutputUtf8(m_out, SourceFileBasename(m_location.File()));
    }
    void OnFilepath() {
        if (m_location.File())
            m_out = OutputUtf8(m_out, m_location.File());
    }
    void OnFunction() {
        if (m_location.Function())
            m_out = OutputUtf8(m_out, m_location.Function());
    }
    void OnLine() {
        if (m_location.Line() == 0)
            return;
        const fmt::format_int line(m_location.Line());
        m_out = log::detail::AppendText(m_out, std::string_view(line.data(), line.size()));
    }
    OutputIt out() const { return m_out; }

private:
    OutputIt m_out;
    const SourceLocation& m_location;
};

}  // namespace sarvik::detail

namespace sarvik::detail {

// The pieces of a parsed format, kept so that formatting does not scan it again.
template <typename Char>
class SourceLocationFormatProgram {
public:
    enum class Op : uint8_t { Text, Basename, Function, Line, Filepath };

    constexpr void OnText(const Char* first, const Char* last) {
        if (first != last)
            Add(Op::Text, first, last);
    }
    constexpr void OnBasename() { Add(Op::Basename); }
    constexpr void OnFunction() { Add(Op::Function); }
    constexpr void OnLine() { Add(Op::Line); }
    constexpr void OnFilepath() { Add(Op::Filepath); }

    // False when the format had more pieces than are kept; it is then scanned again.
    constexpr bool Complete() const { return !m_overflow; }

    template <typename Handler>
    void Run(Handler& handler) const {
        for (std::size_t i = 0; i < m_size; ++i) {
            const Step& step = m_steps[i];
            switch (step.op) {
                case Op::Text:
                    handler.OnText(step.first, step.last);
                    break;
                case Op::Basename:
                    handler.OnBasename();
                    break;
                case Op::Function:
                    handler.OnFunction();
                    break;
                case Op::Line:
                    handler.OnLine();
                    break;
                case Op::Filepath:
                    handler.OnFilepath();
                    break;
            }
        }
    }

private:
    struct Step {
        Op op = Op::Text;
        const Char* first = nullptr;
        const Char* last = nullptr;
    };
    static constexpr std::size_t kMaxSteps = 12;

    constexpr void Add(Op op, const Char* first = nullptr, const Char* last = nullptr) {
        if (m_size == kMaxSteps) {
            m_overflow = true;
            return;
        }
        m_steps[m_size++] = Step{op, first, last};
    }

    Step m_steps[kMaxSteps] = {};
    std::size_t m_size = 0;
    bool m_overflow = false;
};

}  // namespace sarvik::detail

template <>
struct fmt::formatter<sarvik::SourceLocation> {
    constexpr auto parse(fmt::format_parse_context& ctx) -> decltype(ctx.begin()) {
        const char* begin = ctx.begin();
        const char* end = sarvik::detail::ParseSourceLocationFormat(
            begin, ctx.end(), sarvik::detail::SourceLocationFormatChecker<char>());
        if (end != begin)
            m_spec = fmt::string_view(begin, static_cast<std::size_t>(end - begin));
        sarvik::detail::ParseSourceLocationFormat(m_spec.begin(), m_spec.end(), m_program);
        return end;
    }

    auto format(const sarvik::SourceLocation& location, fmt::format_context& ctx) const -> decltype(ctx.out()) {
        sarvik::detail::SourceLocationFormatter<char, fmt::appender> writer(ctx.out(), location);
        if (m_program.Complete())
            m_program.Run(writer);
        else
            sarvik::detail::ParseSourceLocationFormat(m_spec.begin(), m_spec.end(), writer);
        return writer.out();
    }

private:
    fmt::string_view m_spec = "%p:%l";
    sarvik::detail::SourceLocationFormatProgram<char> m_program;
};
