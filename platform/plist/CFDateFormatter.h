#pragma once
// Writes dates as people of a locale read them, through ICU's date formats: the date style and
// the time style pick ICU's short, medium, long or full patterns of the locale. A new formatter
// uses GMT until kCFDateFormatterTimeZone is set.
//
//   CFDateFormatterRef formatter = CFDateFormatterCreate(kCFAllocatorDefault, locale,
//       kCFDateFormatterShortStyle, kCFDateFormatterMediumStyle);
//   CFDateFormatterSetProperty(formatter, kCFDateFormatterTimeZone, utc);
//   CFStringRef text = CFDateFormatterCreateStringWithDate(kCFAllocatorDefault, formatter, date);
//
// With en_US and the styles above a date reads like "1/2/06, 3:04:05 PM" (ICU puts a narrow
// no-break space before PM); de_DE gives "02.01.06, 15:04:05". A formatter is used by one
// thread at a time.

#include <memory>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"
#include "platform/cf/CFString.h"
#include "platform/plist/CFDate.h"
#include "platform/plist/CFLocale.h"
#include "platform/plist/CFTimeZone.h"

using CFDateFormatterStyle = CFIndex;
inline constexpr CFDateFormatterStyle kCFDateFormatterNoStyle = 0;
inline constexpr CFDateFormatterStyle kCFDateFormatterShortStyle = 1;
inline constexpr CFDateFormatterStyle kCFDateFormatterMediumStyle = 2;
inline constexpr CFDateFormatterStyle kCFDateFormatterLongStyle = 3;
inline constexpr CFDateFormatterStyle kCFDateFormatterFullStyle = 4;

// Property key whose value is a CFTimeZoneRef.
extern const CFStringRef kCFDateFormatterTimeZone;

namespace platform::cf {

class DateFormatter final : public Object {
public:
    DateFormatter(CFLocaleRef locale, CFDateFormatterStyle dateStyle, CFDateFormatterStyle timeStyle);
    ~DateFormatter() override;

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override { return this == &other; }

    // False when ICU has no format for the locale and styles.
    bool IsUsable() const noexcept;
    void SetSecondsFromGmt(CFTimeInterval seconds) const;
    // UTF-8 text, or nothing on a formatting error.
    bool Format(CFAbsoluteTime time, std::string& text) const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::cf

using CFDateFormatterRef = const platform::cf::DateFormatter*;

CFTypeID CFDateFormatterGetTypeID();
// Null when no format exists for the locale and styles.
CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef allocator, CFLocaleRef locale, CFDateFormatterStyle dateStyle,
                                         CFDateFormatterStyle timeStyle);
// Only kCFDateFormatterTimeZone with a time zone is understood; other keys are ignored.
void CFDateFormatterSetProperty(CFDateFormatterRef formatter, CFStringRef key, CFTypeRef value);
// A new string owned by the caller, or null when the date cannot be written.
CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef allocator, CFDateFormatterRef formatter, CFDateRef date);
