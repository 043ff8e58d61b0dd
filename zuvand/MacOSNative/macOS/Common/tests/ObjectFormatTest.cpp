// The module's printf conversions under a host locale that writes numbers otherwise.
#include "MacOSNative/macOS/Common/ObjectFormat.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "testing/LocaleScope.h"

namespace macosnative {
namespace {

constexpr const char* kDecimalCommaLocale = "de_DE.UTF-8";

std::string Formatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = formatWithObjects(format, arguments);
    va_end(arguments);
    return text;
}

// The host's locale writes a decimal comma and groups thousands with full stops.
bool WritesDecimalCommas() {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    return std::string(text) == "1,5";
}

TEST(ObjectFormat, NumbersAreWrittenInTheCLocaleWhateverTheHostsLocale) {
    const zv::testing::LocaleScope host(kDecimalCommaLocale);
    ASSERT_TRUE(WritesDecimalCommas());
    EXPECT_EQ(Formatted("CPU die temperature reading: %f", 61.25), "CPU die temperature reading: 61.250000");
    EXPECT_EQ(Formatted("%.2f %e %g %'d", 0.5, 1500.0, 0.25, 1234567), "0.50 1.500000e+03 0.25 1234567");
    const FormatArgument arguments[] = {61.25, 2.5};
    EXPECT_EQ(formatWithObjects("%f and %@", arguments), "61.250000 and 2.500000");
    EXPECT_TRUE(WritesDecimalCommas());  // the host's locale is left as it was
}

}  // namespace
}  // namespace macosnative
