/*
 * Pins down the exact text of record lines, from the default formatter's whole line to single
 * parts, timestamps and source locations. Part cases build a fixed message with Record, turn it
 * into a string with Render and compare; others call fmt directly. Time zone and locale belong to
 * the whole process and change the output, so cases that depend on them hold a scope object while
 * they format.
 */
#include "sarvik/log/DefaultFormatter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

#include "sarvik/log/LocalTimestamp.h"
#include "sarvik/log/SourceLocationFormat.h"
#include "testing/LocaleScope.h"

namespace {

using zv::testing::LocaleScope;

using namespace sarvik::log;

// Sets the process's time zone for one test.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) {
        // The old value is copied because setenv may overwrite or move the characters getenv
        // points to.
        if (const char* previous = std::getenv("TZ"))
            m_previous = previous;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A TZ that was not set before is removed again, since an empty value is a different setting
    // from none. The tzset call makes the C library take over the restored zone.
    ~TimeZoneScope() {
        if (m_previous)
            ::setenv("TZ", m_previous->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_previous;
};

// The message only points at the text, so the characters must outlive it; the calls here pass
// string literals. The timestamp is 2023-11-14 22:13:20 UTC plus 123999 microseconds, which must
// print as .123 and not round up to .124.
Message Record(std::string_view text, sarvik::SourceLocation location = {}) {
    Message message;
    message.level = Level::Info;
    message.loggerName = "ipc::lib";
    message.text = text.data();
    message.size = text.size();
    message.location = location;
    message.timestamp = 1'700'000'000'123'999;
    message.threadId = 31;
    return message;
}

template <typename Part>
std::string Render(const Part& part, const Message& message) {
    LineBuffer<char> buffer;
    part.Format(message, buffer);
    return fmt::to_string(buffer);
}

TEST(DefaultFormatter, WholeLineInUtc) {
    TimeZoneScope utc("UTC");
    const auto formatter = CreateDefaultFormatter<char>();
    EXPECT_EQ(Render(*formatter, Record("hello", {"/src/lib/Link.cpp", 42, "send"})),
              "2023-11-14 22:13:20.123+0000 info  0x0001f [ipc::lib] [Link.cpp:42] hello");
    // Without a location the brackets and the space after them vanish too, leaving a single space
    // before the text.
    EXPECT_EQ(Render(*formatter, Record("no location")),
              "2023-11-14 22:13:20.123+0000 info  0x0001f [ipc::lib] no location");
}

TEST(DefaultFormatter, AppendsToWhatTheBufferHolds) {
    TimeZoneScope utc("UTC");
    LineBuffer<char> buffer;
    buffer.append(std::string_view("> "));
    CreateDefaultFormatter<char>()->Format(Record("x"), buffer);
    EXPECT_TRUE(fmt::to_string(buffer).starts_with("> 2023-11-14"));
}

TEST(PartFormatters, LevelNamesArePaddedToFive) {
    detail::LevelFormatter<char> part("{:5} ");
    // The level is a plain int so that values without a name can be tried. Five is a minimum
    // width: "warn" gains a space, while "disabled" is not cut. 42 lies outside the texts rendered
    // in advance and takes the direct path.
    struct Case {
        int level;
        const char* text;
    } cases[] = {{3, "warn  "}, {2, "error "}, {-1, "disabled "}, {42, "unknown "}, {6, "trace "}};
    for (const auto& c : cases) {
        auto message = Record("");
        message.level = static_cast<Level>(c.level);
        EXPECT_EQ(Render(part, message), c.text) << c.level;
    }
}

TEST(PartFormatters, ThreadIdWidthIsAMinimum) {
    detail::ThreadIdFormatter<char> part("0x{:05x} ");
    auto message = Record("");
    // 31 is 1f in hex and is filled with zeros to five digits; the six digits of abcdef below are
    // kept whole.
    EXPECT_EQ(Render(part, message), "0x0001f ");
    message.threadId = 0xabcdef;
    EXPECT_EQ(Render(part, message), "0xabcdef ");
}

TEST(PartFormatters, SourceLocationShapes) {
    detail::SourceLocationFormatter<char> part("{:[%b:%l] }");
    // A missing file name or a zero line leaves its own place blank, but the brackets stay as long
    // as the location holds something, even just a function. Only the empty location gives no
    // text.
    struct Case {
        sarvik::SourceLocation location;
        const char* text;
    } cases[] = {
        {{"/a/b/file.cpp", 0, nullptr}, "[file.cpp:] "},
        {{"plain.cpp", 7, nullptr}, "[plain.cpp:7] "},
        {{"C:\\src\\win.cpp", 9, "f"}, "[win.cpp:9] "},
        {{nullptr, 0, "onlyFunction"}, "[:] "},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Render(part, Record("", c.location)), c.text);
}

TEST(PartFormatters, TimestampTruncatesMicrosecondsAndShowsTheOffset) {
    detail::TimestampFormatter<char> part("{:%Y-%m-%d %H:%M:%S%z} ");
    auto message = Record("");
    {
        TimeZoneScope utc("UTC");
        EXPECT_EQ(Render(part, message), "2023-11-14 22:13:20.123+0000 ");
    }
    {
        // EST5 is five hours behind UTC with no daylight saving time, so 22:13:25 becomes
        // 17:13:25. The 7 milliseconds must be padded to .007.
        TimeZoneScope eastern("EST5");
        message.timestamp = 1'700'000'005'007'000;
        EXPECT_EQ(Render(part, message), "2023-11-14 17:13:25.007-0500 ");
    }
}

TEST(LocalTimestamp, SameSecondInAnotherTimeZoneIsRenderedAgain) {
    const detail::LocalTimestamp stamp{std::chrono::milliseconds(1'700'000'000'001)};
    {
        TimeZoneScope utc("UTC");
        EXPECT_EQ(fmt::format("{:%H:%M:%S%z}", stamp), "22:13:20.001+0000");
    }
    // The second is the same as before and only the zone has changed. A text remembered by its
    // second alone would still read 22:13:20 here.
    TimeZoneScope eastern("EST5");
    EXPECT_EQ(fmt::format("{:%H:%M:%S%z}", stamp), "17:13:20.001-0500");
    EXPECT_EQ(fmt::format("{:%H:%M:%S%z}", detail::LocalTimestamp{std::chrono::milliseconds(1'700'000'000'999)}),
              "17:13:20.999-0500");
}

TEST(LocalTimestamp, SecondsAnywhereInTheFormatCarryMilliseconds) {
    TimeZoneScope utc("UTC");
    const detail::LocalTimestamp stamp{std::chrono::milliseconds(1'700'000'000'045)};
    EXPECT_EQ(fmt::format("{:%S}", stamp), "20.045");
    EXPECT_EQ(fmt::format("{:%H:%M:%S|%S}", stamp), "22:13:20.045|20.045");
    // The doubled percent is an escape, so the S after it is plain text and must not turn into
    // seconds.
    EXPECT_EQ(fmt::format("{:%S:%M %%S}", stamp), "20.045:13 %S");
}

TEST(PartFormatters, WideTextIsConvertedToTheLocaleEncoding) {
    LocaleScope scope("en_US.ISO-8859-1", LC_CTYPE);
    detail::MessageTextFormatter<char> part("{}");
    // The first non-ASCII character exists in ISO-8859-1 as the byte E9; the second does not, and
    // transliteration puts a question mark in its place.
    const std::wstring text = L"caf\u00E9 \u4E2D";
    Message message = Record("");
    message.encoding = MessageEncoding::Wide;
    message.text = text.data();
    message.size = text.size();
    EXPECT_EQ(Render(part, message), "caf\xE9 ?");
    // 9 is no known encoding, so the part appends nothing.
    message.encoding = static_cast<MessageEncoding>(9);
    EXPECT_EQ(Render(part, message), "");
}

TEST(SourceLocationFormat, ConversionLanguage) {
    const sarvik::SourceLocation location("/src/x/Link.cpp", 42, "send");
    EXPECT_EQ(fmt::format("{}", location), "/src/x/Link.cpp:42");
    EXPECT_EQ(fmt::format("{:%f}", location), "send");
    EXPECT_EQ(fmt::format("{:100%%}", location), "100%");
    EXPECT_EQ(fmt::format("{:%b(%l) in %f}", location), "Link.cpp(42) in send");
    EXPECT_EQ(fmt::format("{:%p|%f}", sarvik::SourceLocation()), "|");
    // The first string has an unknown conversion. In the second the percent sign is followed by
    // the closing brace, which is refused as an unknown conversion as well. Wrapping them in
    // fmt::runtime moves the parsing to run time, where the exception can be caught.
    for (const char* bad : {"{:%x}", "{:abc%}"}) {
        try {
            static_cast<void>(fmt::format(fmt::runtime(bad), location));
            FAIL() << bad << " must be refused";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "invalid format") << bad;
        }
    }
}

TEST(SourceLocationFormat, NamesAreWrittenInTheLocaleEncoding) {
    // The bytes C3 A9 are one UTF-8 character. In ISO-8859-1 it becomes the single byte E9, and in
    // a UTF-8 locale it is written unchanged.
    const sarvik::SourceLocation location("/src/r\xC3\xA9seau.cpp", 1, "f");
    {
        LocaleScope scope("en_US.ISO-8859-1", LC_CTYPE);
        EXPECT_EQ(fmt::format("{:%b}", location), "r\xE9seau.cpp");
    }
    LocaleScope scope("en_US.UTF-8", LC_CTYPE);
    EXPECT_EQ(fmt::format("{:%b}", location), "r\xC3\xA9seau.cpp");
}

}  // namespace
