/*
 * Checks that a format compiled once for one value type prints what fmt prints for the same
 * string, and that a string fmt refuses raises its error when applied and not when compiled.
 */
#include "sarvik/log/CompiledFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sarvik/log/Formatter.h"
#include "sarvik/log/Level.h"

namespace {

using sarvik::log::LineBuffer;
using sarvik::log::detail::CompiledFormat;

template <typename T>
std::string Apply(const CompiledFormat<char, T>& format, const T& value) {
    LineBuffer<char> buffer;
    format.Format(value, buffer);
    return fmt::to_string(buffer);
}

TEST(CompiledFormat, GivesWhatFmtGives) {
    const char* formats[] = {"0x{:05x} ", "{}", "[{}] ", "{{literal}} {} }}", "{0:>8}|", "x{:#x}y"};
    for (const char* text : formats) {
        const CompiledFormat<char, uint64_t> compiled(text);
        for (uint64_t value : {uint64_t{0}, uint64_t{31}, uint64_t{0xabcdef}})
            EXPECT_EQ(Apply(compiled, value), fmt::format(fmt::runtime(text), value)) << text;
    }
    const CompiledFormat<char, sarvik::log::Level> level("{:5} ");
    EXPECT_EQ(Apply(level, sarvik::log::Level::Warn), "warn  ");
}

TEST(CompiledFormat, FormatsItCannotSplitFailWhenApplied) {
    for (const char* text : {"{} {}", "{:q}", "{1}", "{", "a}b{}"}) {
        // Compiling stands outside EXPECT_THROW, so an exception from the constructor would fail
        // the case.
        const CompiledFormat<char, uint64_t> compiled(text);
        EXPECT_THROW(Apply(compiled, uint64_t{1}), fmt::format_error) << text;
    }
    // A format without a field is no error: the value is ignored and the text comes out alone.
    const CompiledFormat<char, uint64_t> noField("plain text");
    EXPECT_EQ(Apply(noField, uint64_t{1}), "plain text");
}

}  // namespace
