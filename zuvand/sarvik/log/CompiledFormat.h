#pragma once
// A format string with one replacement field, parsed once and applied to many values: the
// literal text around the field and fmt's formatter for the value's type, its format field
// already read.
//
//   detail::CompiledFormat<char, uint64_t> threadId("0x{:05x} ");
//   threadId.Format(31, buffer);             // appends "0x0001f "
//
// Gives exactly what fmt::vformat_to with the format and the value gives. Formats it cannot
// split (several fields, argument ids, format fields fmt refuses) are kept as they are and
// go through fmt::vformat_to on every call, so errors still surface when formatting.
// Immutable after construction; not copyable (the parsed formatter points into the format).

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace sarvik::log::detail {

template <typename Char, typename T>
class CompiledFormat {
public:
    explicit CompiledFormat(std::basic_string<Char> format) : m_format(std::move(format)) {
        try {
            m_compiled = Compile();
        } catch (...) {
            m_compiled = false;  // reported by fmt when the record is formatted
        }
    }
    CompiledFormat(const CompiledFormat&) = delete;
    CompiledFormat& operator=(const CompiledFormat&) = delete;

    template <typename Buffer>
    void Format(const T& value, Buffer& buffer) const {
        if (!m_compiled) {
            fmt::vformat_to(fmt::appender(buffer), fmt::basic_string_view<Char>(m_format.data(), m_format.size()),
                            fmt::make_format_args(value));
            return;
        }
        buffer.append(m_prefix.data(), m_prefix.data() + m_prefix.size());
        fmt::format_context context(fmt::appender(buffer), {});
        m_formatter.format(value, context);
        buffer.append(m_suffix.data(), m_suffix.data() + m_suffix.size());
    }

private:
    using View = std::basic_string_view<Char>;

    // Literal text with "{{" and "}}" unescaped; false when it holds a lone brace.
    static bool Unescape(View text, std::basic_string<Char>& out) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const Char c = text[i];
            if (c == '{' || c == '}') {
                if (i + 1 == text.size() || text[i + 1] != c)
                    return false;
                ++i;
            }
            out.push_back(c);
        }
        return true;
    }

    bool Compile() {
        const View format(m_format);
        std::size_t open = 0;
        while ((open = format.find('{', open)) != View::npos && open + 1 < format.size() && format[open + 1] == '{')
            open += 2;
        if (open == View::npos || open + 1 >= format.size())
            return false;
        if (!Unescape(format.substr(0, open), m_prefix))
            return false;

        std::size_t specStart = open + 1;
        if (format[specStart] == '0')
            ++specStart;  // the one argument named by its index
        if (format[specStart] == ':')
            ++specStart;
        else if (format[specStart] != '}')
            return false;

        fmt::basic_format_parse_context<Char> parse(
            fmt::basic_string_view<Char>(format.data() + specStart, format.size() - specStart));
        const Char* close = m_formatter.parse(parse);
        if (close == format.data() + format.size() || *close != '}')
            return false;
        const std::size_t suffixStart = static_cast<std::size_t>(close - format.data()) + 1;
        return Unescape(format.substr(suffixStart), m_suffix);
    }

    std::basic_string<Char> m_format;
    std::basic_string<Char> m_prefix;
    std::basic_string<Char> m_suffix;
    fmt::formatter<T, Char> m_formatter;
    bool m_compiled = false;
};

}  // namespace sarvik::log::detail
