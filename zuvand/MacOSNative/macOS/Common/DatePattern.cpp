// The pattern is cut into fields once; reading walks the fields over the text, collects the
// calendar parts and turns them into an instant with timegm (zone in the text) or mktime (the
// process's zone).
#include "MacOSNative/macOS/Common/DatePattern.h"

#include <time.h>

#include <array>
#include <cctype>

namespace macosnative {
namespace {

// Lower case is required here and in kWeekdays, because StartsWithIgnoringCase lowers only the
// text it reads. The order matters too: the index plus one becomes the month number.
constexpr std::array<std::string_view, 12> kMonths = {"january",   "february", "march",    "april",
                                                      "may",       "june",     "july",     "august",
                                                      "september", "october",  "november", "december"};
constexpr std::array<std::string_view, 7> kWeekdays = {"sunday",   "monday", "tuesday", "wednesday",
                                                       "thursday", "friday", "saturday"};

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

// The prefix must already be lower case; a capital in it would never match.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// A full name or its three-letter short form; answers its index and moves past it.
template <std::size_t N>
std::optional<int> ReadName(std::string_view& text, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        // The full name is tried before its short form. The other way round, "January" would match
        // "jan" and leave "uary" behind for the next field to fail on.
        for (const std::string_view form : {names[i], names[i].substr(0, 3)}) {
            if (StartsWithIgnoringCase(text, form)) {
                text.remove_prefix(form.size());
                return static_cast<int>(i);
            }
        }
    }
    return std::nullopt;
}

// Up to `most` digits, at least one.
std::optional<int> ReadNumber(std::string_view& text, std::size_t most) {
    std::size_t used = 0;
    int value = 0;
    // The limit lets fields that touch be told apart: with "yyyyMMdd", "20230105" splits into
    // 2023, 01 and 05. It also keeps the value far from overflowing an int.
    while (used < text.size() && used < most && std::isdigit(static_cast<unsigned char>(text[used]))) {
        value = value * 10 + (text[used] - '0');
        ++used;
    }
    if (used == 0) {
        return std::nullopt;
    }
    text.remove_prefix(used);
    return value;
}

// "+0100", "-08:00", "+01", "Z", "GMT", "UTC", "GMT+01:00": seconds east of Greenwich.
std::optional<long> ReadZone(std::string_view& text) {
    if (StartsWithIgnoringCase(text, "gmt") || StartsWithIgnoringCase(text, "utc")) {
        text.remove_prefix(3);
        // "GMT" or "UTC" alone is offset zero, and whatever follows is left for the next fields.
        // With a sign behind it, as in "GMT+01:00", the name is dropped and the offset is read
        // below.
        if (text.empty() || (text[0] != '+' && text[0] != '-')) {
            return 0;
        }
    } else if (!text.empty() && (text[0] == 'Z' || text[0] == 'z')) {
        text.remove_prefix(1);
        return 0;
    }
    if (text.empty() || (text[0] != '+' && text[0] != '-')) {
        return std::nullopt;
    }
    const int sign = text[0] == '-' ? -1 : 1;
    text.remove_prefix(1);
    std::string_view digits = text;
    const auto hours = ReadNumber(digits, 2);
    if (!hours) {
        return std::nullopt;
    }
    int minutes = 0;
    // Minutes are looked for only after a two-digit hour, the difference in size being the number
    // of hour digits read. "+0100" gives 1 and 0, so 3600 seconds; "-08:00" skips the colon and
    // gives -28800; "+01" has nothing left and keeps zero minutes.
    if (text.size() - digits.size() == 2 && !digits.empty()) {
        if (digits[0] == ':') {
            digits.remove_prefix(1);
        }
        if (const auto read = ReadNumber(digits, 2)) {
            minutes = *read;
        }
    }
    // The caller's view moves past the digits only here, since the reading above worked on a copy.
    text = digits;
    if (*hours > 23 || minutes > 59) {
        return std::nullopt;
    }
    return sign * (*hours * 3600L + minutes * 60L);
}

}  // namespace

std::optional<DatePattern> DatePattern::compile(std::string_view pattern) {
    static constexpr std::string_view kLetters = "yMdHmsSZE";
    std::vector<Field> fields;
    // The loop has no step of its own: each branch must move i forward, or it would never end.
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (std::isalpha(static_cast<unsigned char>(c))) {
            // A letter meant as plain text has to be quoted: "yyyy-MM-dd'T'HH" compiles, while a
            // bare T makes the whole pattern absent.
            if (kLetters.find(c) == std::string_view::npos) {
                return std::nullopt;
            }
            std::size_t count = 0;
            // A run of one letter becomes a single field, and its length later picks the form:
            // "MM" reads a number, "MMM" a name.
            while (i < pattern.size() && pattern[i] == c) {
                ++count;
                ++i;
            }
            fields.push_back({c, count, {}});
        } else if (IsSpace(c)) {
            while (i < pattern.size() && IsSpace(pattern[i])) {
                ++i;
            }
            fields.push_back({' ', 1, {}});
        } else if (c == '\'') {
            const std::size_t end = pattern.find('\'', i + 1);
            const std::size_t stop = end == std::string_view::npos ? pattern.size() : end;
            // Two quotes in a row outside quoted text stand for one quote character. A quote that
            // is never closed takes the rest of the pattern as literal text.
            fields.push_back({0, 0, std::string(stop == i + 1 ? "'" : pattern.substr(i + 1, stop - i - 1))});
            i = stop == pattern.size() ? stop : stop + 1;
        } else {
            fields.push_back({0, 0, std::string(1, c)});
            ++i;
        }
    }
    return DatePattern(std::move(fields));
}

std::optional<std::int64_t> DatePattern::millisecondsSince1970(std::string_view text) const {
    // Parts the pattern does not mention keep these values, so a pattern with only a time gives
    // that time on 1 January 1970.
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, milliseconds = 0;
    std::optional<long> zone;
    for (const Field& field : m_fields) {
        // Each field that reads something must set this; left absent, it makes the whole reading
        // fail after the switch. The two literal kinds use continue to pass that check by.
        std::optional<int> value;
        switch (field.letter) {
            case 0:
                if (!text.starts_with(field.literal)) {
                    return std::nullopt;
                }
                text.remove_prefix(field.literal.size());
                continue;
            case ' ':
                if (text.empty() || !IsSpace(text[0])) {
                    return std::nullopt;
                }
                while (!text.empty() && IsSpace(text[0])) {
                    text.remove_prefix(1);
                }
                continue;
            case 'y':
                // "yy" takes two digits and places them in this century, so "23" is 2023. Other
                // lengths take up to four digits as they stand.
                value = ReadNumber(text, field.count == 2 ? 2 : 4);
                year = value ? (field.count == 2 ? 2000 + *value : *value) : 0;
                break;
            case 'M':
                if (field.count >= 3) {
                    value = ReadName(text, kMonths);
                    month = value ? *value + 1 : 0;
                } else {
                    value = ReadNumber(text, 2);
                    month = value.value_or(0);
                }
                break;
            case 'd':
                // A space-padded day ("Jan  5") reaches here past the pattern's white space.
                value = ReadNumber(text, 2);
                day = value.value_or(0);
                break;
            case 'H':
                value = ReadNumber(text, 2);
                hour = value.value_or(0);
                break;
            case 'm':
                value = ReadNumber(text, 2);
                minute = value.value_or(0);
                break;
            case 's':
                value = ReadNumber(text, 2);
                second = value.value_or(0);
                break;
            case 'S': {
                std::size_t digits = 0;
                int scaled = 0;
                // All the digits are consumed but only the first three count, cut off rather than
                // rounded: "4567" gives 456. Shorter fractions are filled up below, so "5" becomes
                // 500 and not 5.
                while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
                    if (digits < 3) {
                        scaled = scaled * 10 + (text[digits] - '0');
                    }
                    ++digits;
                }
                for (std::size_t d = digits; d < 3; ++d) {
                    scaled *= 10;
                }
                if (digits == 0) {
                    return std::nullopt;
                }
                text.remove_prefix(digits);
                milliseconds = scaled;
                value = scaled;
                break;
            }
            case 'Z':
                zone = ReadZone(text);
                if (!zone) {
                    return std::nullopt;
                }
                // The offset is kept in zone; this only marks the field as read.
                value = 0;
                break;
            case 'E':
                // The index serves only to show that a name was there; it does not enter the date.
                value = ReadName(text, kWeekdays);
                break;
        }
        if (!value) {
            return std::nullopt;
        }
    }
    // Text left over refuses the whole reading. Hours, minutes and seconds need no lower bound
    // because ReadNumber takes no sign. Second 60 is let through for leap seconds, and the
    // conversion below carries it into the next minute.
    if (!text.empty() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    time_t seconds;
    if (zone) {
        // timegm takes the parts as UTC, so the offset is subtracted: 10:21:33 at +0100 is
        // 09:21:33 UTC. For 2023-01-05 with the fraction .4567 the answer is 1672910493456.
        seconds = timegm(&parts) - *zone;
    } else {
        // A negative value makes mktime work out whether daylight saving time applies on that
        // date. The zero from the initialization would claim standard time and shift summer dates
        // by an hour.
        parts.tm_isdst = -1;
        seconds = mktime(&parts);
        if (seconds == static_cast<time_t>(-1) && !(year == 1969 && month == 12 && day == 31)) {
            return std::nullopt;
        }
    }
    // The fraction is added before 1970 as well, since the seconds are then the whole second
    // below: -1 with 500 milliseconds gives -500.
    return static_cast<std::int64_t>(seconds) * 1000 + milliseconds;
}

}  // namespace macosnative
