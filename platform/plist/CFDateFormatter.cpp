// Date formatting through ICU: one icu::DateFormat per formatter, built from the locale's
// identifier and the two styles.
#include "platform/plist/CFDateFormatter.h"

#include <string>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/unistr.h>

// CFDateFormatterSetProperty matches this key by CFEqual, not by its address.
const CFStringRef kCFDateFormatterTimeZone =
    CFStringCreateWithCString(kCFAllocatorDefault, "kCFDateFormatterTimeZoneKey", kCFStringEncodingUTF8);

namespace platform::cf {
namespace {

// No style, or a number outside the known ones, becomes kNone, which leaves the date or the time
// out of the text.
icu::DateFormat::EStyle IcuStyle(CFDateFormatterStyle style) {
    switch (style) {
        case kCFDateFormatterShortStyle:
            return icu::DateFormat::kShort;
        case kCFDateFormatterMediumStyle:
            return icu::DateFormat::kMedium;
        case kCFDateFormatterLongStyle:
            return icu::DateFormat::kLong;
        case kCFDateFormatterFullStyle:
            return icu::DateFormat::kFull;
        default:
            return icu::DateFormat::kNone;
    }
}

}  // namespace

// Keeps ICU's types out of the header. The destructor is defaulted in this file because unique_ptr
// needs the complete Impl to delete it.
class DateFormatter::Impl {
public:
    std::unique_ptr<icu::DateFormat> format;
};

DateFormatter::DateFormatter(CFLocaleRef locale, CFDateFormatterStyle dateStyle, CFDateFormatterStyle timeStyle)
    : m_impl(std::make_unique<Impl>()) {
    const icu::Locale icuLocale(locale ? locale->Identifier().c_str() : "en_US_POSIX");
    // ICU hands over ownership of the format, or returns null when it cannot make one; the other
    // methods test for that null.
    m_impl->format.reset(icu::DateFormat::createDateTimeInstance(IcuStyle(dateStyle), IcuStyle(timeStyle), icuLocale));
    // Without this the format would use ICU's default time zone, which depends on the machine.
    SetSecondsFromGmt(0);
}

DateFormatter::~DateFormatter() = default;

CFTypeID DateFormatter::TypeID() {
    static const CFTypeID id = RegisterTypeID("CFDateFormatter");
    return id;
}

bool DateFormatter::IsUsable() const noexcept {
    return m_impl->format != nullptr;
}

// Const because formatter references point to const objects; the change is made behind m_impl.
void DateFormatter::SetSecondsFromGmt(CFTimeInterval seconds) const {
    if (!m_impl->format)
        return;
    // The format takes ownership of the zone, so it is not deleted here. The offset is in
    // milliseconds, 3600 seconds being 3600000, and is fixed: a zone built this way has no
    // daylight saving rule.
    m_impl->format->adoptTimeZone(
        new icu::SimpleTimeZone(static_cast<int32_t>(seconds * 1000.0), icu::UnicodeString("GMT")));
}

bool DateFormatter::Format(CFAbsoluteTime time, std::string& text) const {
    if (!m_impl->format)
        return false;
    // ICU counts milliseconds from 1970, so a time of 0 becomes 978307200000.
    const UDate millisecondsSince1970 = (time + kCFAbsoluteTimeIntervalSince1970) * 1000.0;
    icu::UnicodeString formatted;
    m_impl->format->format(millisecondsSince1970, formatted);
    if (formatted.isBogus() || formatted.isEmpty())
        return false;
    // toUTF8String appends, so old text must go first. Clearing after the checks leaves the
    // caller's text as it was on failure.
    text.clear();
    formatted.toUTF8String(text);
    return true;
}

}  // namespace platform::cf

using platform::cf::DateFormatter;

CFTypeID CFDateFormatterGetTypeID() {
    return DateFormatter::TypeID();
}

CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef, CFLocaleRef locale, CFDateFormatterStyle dateStyle,
                                         CFDateFormatterStyle timeStyle) {
    const DateFormatter* formatter = platform::cf::Object::Create<DateFormatter>(locale, dateStyle, timeStyle);
    if (!formatter->IsUsable()) {
        // An object without a format still holds the reference it was created with, which must be
        // given back.
        CFRelease(formatter);
        return nullptr;
    }
    return formatter;
}

void CFDateFormatterSetProperty(CFDateFormatterRef formatter, CFStringRef key, CFTypeRef value) {
    if (key == nullptr || !CFEqual(key, kCFDateFormatterTimeZone))
        return;
    // A value of another type gives a null `zone` and leaves the offset unchanged.
    if (const auto* zone = platform::cf::CastRef<platform::cf::TimeZone>(value))
        formatter->SetSecondsFromGmt(zone->SecondsFromGmt());
}

CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef, CFDateFormatterRef formatter, CFDateRef date) {
    std::string text;
    if (!formatter->Format(CFDateGetAbsoluteTime(date), text))
        return nullptr;
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}
