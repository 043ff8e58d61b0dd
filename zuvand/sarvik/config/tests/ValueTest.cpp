// Locale: the C locale; number text always uses '.' whatever the locale, shown once in de_DE.
#include "sarvik/config/Value.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "sarvik/config/Error.h"
#include "sarvik/config/MemoryStorage.h"
#include "testing/LocaleScope.h"

namespace sarvik::config {
namespace {

// Number parsing tells these apart: no conversion exists for this type or text, no number was
// found where one should start, or the number does not fit the target.
const std::error_code kConversionError = make_error_code(Error::InvalidValueConversion);
const std::error_code kInvalidArgument = std::make_error_code(std::errc::invalid_argument);
const std::error_code kOutOfRange = std::make_error_code(std::errc::result_out_of_range);

Value Text(const char* text) {
    return Value(text);
}

TEST(ConfigErrorTest, CategoryNamesAndMessages) {
    // The enumerator converts to std::error_code without a call, which the initialization here
    // relies on.
    const std::error_code code = Error::NotFound;
    EXPECT_EQ(code.category().name(), std::string("sarvik::config::Error"));
    EXPECT_EQ(code.value(), 4);
    EXPECT_EQ(make_error_code(Error::ReadOnly).message(), "read only");
    EXPECT_EQ(make_error_code(Error::InvalidValueConversion).message(), "invalid value conversion");
    EXPECT_EQ(GetErrorCategory().message(0), "success");
    // A number outside the enumeration still gets a text, so printing a foreign code does not
    // fail.
    EXPECT_EQ(GetErrorCategory().message(7), "(unrecognized error)");
    expected<int, std::error_code> failed = unexpected(Error::AlreadyExists);
    EXPECT_EQ(failed.error(), make_error_code(Error::AlreadyExists));
}

TEST(ValueTest, IntegerTextFollowsTheParsingRules) {
    // Leading white space and one plus sign are skipped, and reading stops at the first character
    // that is not a digit.
    for (const char* text : {" +42", "\t\n42", "42abc"}) {
        EXPECT_EQ(Text(text).ToInt32().value(), 42) << text;
        EXPECT_EQ(Text(text).ToInt64().value(), 42) << text;
        EXPECT_EQ(Text(text).ToUint32().value(), 42u) << text;
        EXPECT_EQ(Text(text).ToUint64().value(), 42u) << text;
    }
    EXPECT_EQ(Text("  -7").ToInt32().value(), -7);
    // A minus sign is an error for unsigned targets and does not wrap around. The number -1, by
    // contrast, does wrap in NumericConversions.
    EXPECT_EQ(Text("  -7").ToUint32().error(), kInvalidArgument);
    EXPECT_EQ(Text("0x1f").ToInt32().value(), 31);
    EXPECT_EQ(Text("0X1F").ToUint64().value(), 31u);
    // With no hex digit after the prefix, the text reads as the number 0 followed by an ignored x.
    EXPECT_EQ(Text("0x").ToInt32().value(), 0);
    EXPECT_EQ(Text("007").ToInt32().value(), 7);
    EXPECT_EQ(Text("abc").ToInt32().error(), kInvalidArgument);
    EXPECT_EQ(Text("").ToInt64().error(), kInvalidArgument);
    EXPECT_EQ(Text("+-1").ToInt32().value(), -1);  // one "+" is skipped, then the sign is read
    EXPECT_EQ(Text("++1").ToInt32().error(), kInvalidArgument);
    EXPECT_EQ(Text("99999999999").ToInt32().error(), kOutOfRange);
    EXPECT_EQ(Text("99999999999").ToInt64().value(), 99999999999);
    // The value is 4294967295, above the int32 maximum of 2147483647. It is refused, not
    // reinterpreted as -1, while uint32 just holds it.
    EXPECT_EQ(Text("0xFFFFFFFF").ToInt32().error(), kOutOfRange);
    EXPECT_EQ(Text("0xFFFFFFFF").ToUint32().value(), 0xFFFFFFFFu);
    // Integer parsing stops at the point, so the fraction is cut off without an error.
    EXPECT_EQ(Text("2.5").ToInt32().value(), 2);
}

TEST(ValueTest, FloatingTextUsesAPointInEveryLocale) {
    EXPECT_EQ(Text(" 2.5").ToDouble().value(), 2.5);
    EXPECT_EQ(Text("+1e3x").ToFloat().value(), 1000.0f);
    // Hex floating text is refused outright and not read as 0 up to the x, unlike an integer
    // target, which accepts the 0x prefix.
    EXPECT_EQ(Text("0x1p3").ToDouble().error(), kConversionError);
    EXPECT_EQ(Text("x").ToDouble().error(), kInvalidArgument);
    {
        zv::testing::LocaleScope german("de_DE.UTF-8");
        EXPECT_EQ(Text("2.5").ToDouble().value(), 2.5);
        // The comma ends the number even where the locale uses it as the decimal sign, so 2 is
        // read and the rest ignored.
        EXPECT_EQ(Text("2,5").ToDouble().value(), 2.0);
    }
}

TEST(ValueTest, NumericConversions) {
    // Floating values are cut toward zero, and those out of range stop at the target's nearest
    // limit: 1e20 becomes the int32 maximum, -2.5 becomes 0 as unsigned. NaN becomes 0.
    EXPECT_EQ(Value(3.99).ToInt32().value(), 3);
    EXPECT_EQ(Value(-3.99).ToInt32().value(), -3);
    EXPECT_EQ(Value(1e20).ToInt32().value(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(Value(-1e20).ToInt64().value(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(Value(-2.5).ToUint32().value(), 0u);
    EXPECT_EQ(Value(1e30f).ToUint64().value(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(Value(std::nan("")).ToInt64().value(), 0);
    // Between integer types the low bits are kept and nothing is clamped: -1 becomes 4294967295,
    // and 0x100000005 loses its upper half and becomes 5.
    EXPECT_EQ(Value(std::int32_t{-1}).ToUint32().value(), 4294967295u);
    EXPECT_EQ(Value(std::int32_t{-1}).ToUint64().value(), 18446744073709551615u);
    EXPECT_EQ(Value(std::uint32_t{0xFFFFFFFF}).ToInt64().value(), 4294967295);
    EXPECT_EQ(Value(std::int64_t{0x100000005}).ToInt32().value(), 5);
    EXPECT_EQ(Value(true).ToInt32().value(), 1);
    EXPECT_EQ(Value().ToUint64().value(), 0u);
    EXPECT_EQ(Value(0.1).ToFloat().value(), 0.1f);
    // Widening keeps the float's rounding error, so the result is not the double 0.1.
    EXPECT_EQ(Value(0.1f).ToDouble().value(), static_cast<double>(0.1f));
    EXPECT_EQ(Value(false).ToDouble().value(), 0.0);
    EXPECT_EQ(Value(Key("a", '/')).ToInt32().error(), kConversionError);
    EXPECT_EQ(Value(Binary{}).ToDouble().error(), kConversionError);
}

TEST(ValueTest, BoolConversions) {
    for (const char* yes : {"YES", "1", "true", "True"})
        EXPECT_TRUE(Text(yes).ToBool().value()) << yes;
    for (const char* no : {"no", "0", "FALSE"})
        EXPECT_FALSE(Text(no).ToBool().value()) << no;
    // Bool text must match as a whole apart from case. Unlike number text it may not start with a
    // space, and a number other than 0 or 1 is refused.
    EXPECT_EQ(Text(" true").ToBool().error(), kConversionError);
    EXPECT_EQ(Text("2").ToBool().error(), kConversionError);
    EXPECT_FALSE(Value(0.0).ToBool().value());
    // Every number that does not equal zero is true, and NaN does not equal zero.
    EXPECT_TRUE(Value(std::nan("")).ToBool().value());
    EXPECT_TRUE(Value(std::int64_t{-3}).ToBool().value());
    EXPECT_FALSE(Value().ToBool().value());
    EXPECT_EQ(Value(Array{}).ToBool().error(), kConversionError);
}

TEST(ValueTest, TextKeyBinaryAndArrayConversions) {
    // The text is the short form that stands for the float, not the longer digits of its exact
    // value.
    EXPECT_EQ(Value(0.1f).ToString().value(), "0.1");
    EXPECT_EQ(Value(100.0).ToString().value(), "100");
    EXPECT_EQ(Value(1e20).ToString().value(), "1e+20");
    EXPECT_EQ(Value(std::int64_t{-5}).ToString().value(), "-5");
    EXPECT_EQ(Value(true).ToString().value(), "true");
    EXPECT_EQ(Value(Key("/a/b", '/')).ToString().value(), "a/b");
    EXPECT_EQ(Value().ToString().value(), "");
    EXPECT_EQ(Value(Binary{std::byte{1}}).ToString().error(), kConversionError);

    // Text is not turned into a key even when it looks like a path, while an empty value becomes
    // the root key.
    EXPECT_EQ(Text("a/b").ToKey().error(), kConversionError);
    EXPECT_TRUE(Value().ToKey().value().IsRoot());
    EXPECT_EQ(Value(Key("x", '/')).ToKey().value(), Key("X", '/'));

    EXPECT_TRUE(Value().ToBinary().value().empty());
    EXPECT_EQ(Text("ab").ToBinary().error(), kConversionError);

    EXPECT_TRUE(Value().ToArray().value().empty());
    // A single value becomes an array of one element. An empty value gives an array without
    // elements, not one holding an empty value.
    const Array single = Value(std::int32_t{5}).ToArray().value();
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0], Value(std::int32_t{5}));
}

TEST(ValueTest, ToValueKeepsTheSourceAndRejectsUnknownTypes) {
    // This pointer must outlive the checks below, as a value can name its source only while the
    // storage exists.
    auto storage = CreateMemoryStorage({}, "Settings", {});
    const Value stored("12", storage);
    const Value converted = stored.ToValue(ValueType::Int32).value();
    EXPECT_EQ(converted, Value(std::int32_t{12}));
    EXPECT_EQ(converted.GetSourceName(), "Settings");
    const Value array = stored.ToValue(ValueType::Array).value();
    // The element wrapped into the array carries the source as well, not just the array around it.
    EXPECT_EQ(array.Get<ValueType::Array>()[0].GetSourceName(), "Settings");
    const Value empty = stored.ToValue(ValueType::Empty).value();
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetSourceName(), "Settings");
    EXPECT_EQ(stored.ToValue(ValueType::Bool).error(), kConversionError);
    // A type outside the enumeration throws, whereas a conversion that is merely impossible
    // returns an error.
    EXPECT_THROW(stored.ToValue(static_cast<ValueType>(12)), std::logic_error);
}

TEST(ValueTest, TextForMessages) {
    const Value array(Array{Value(std::int32_t{1}), Value("x"), Value(Binary{})});
    // An empty binary prints as nothing, which leaves the separator with no text after it.
    EXPECT_EQ(array.AsText(), "[1, \"x\", ]");
    EXPECT_EQ(Value(Binary{std::byte{0x01}, std::byte{0xAB}}).AsText(), "01ab");
    EXPECT_EQ(Value(Key("a/b", '/')).AsText(), "\"a/b\"");
    // Quotes inside the text are not escaped, so this form is for reading and cannot be parsed
    // back reliably.
    EXPECT_EQ(Value("say \"hi\"").AsText(), "\"say \"hi\"\"");
    EXPECT_EQ(Value().AsText(), "");
    EXPECT_EQ(Value(Array{Value(Array{Value(true)})}).AsText(), "[[true]]");
    EXPECT_EQ(fmt::format("<{:>5}>", Value(std::int32_t{42})), "<   42>");
}

TEST(ValueTest, EqualityIgnoresTheSourceButNotTheType) {
    auto first = CreateMemoryStorage({}, "First", {});
    auto second = CreateMemoryStorage({}, "Second", {});
    EXPECT_EQ(Value("x", first), Value("x", second));
    // The type is part of equality. StorageWatcher's tests show the effect: the same number in
    // another type is reported as a change, and so is NaN each time.
    EXPECT_NE(Value(std::int64_t{5}), Value(std::int32_t{5}));
    EXPECT_EQ(Value(Key("Log", '/')), Value(Key("LOG", '/')));
    EXPECT_NE(Value("Log"), Value("LOG"));
    EXPECT_NE(Value(std::nan("")), Value(std::nan("")));
    EXPECT_EQ(Value(Array{Value("a", first)}), Value(Array{Value("a")}));
}

TEST(ValueTest, SourceNameFollowsTheStorageLifetime) {
    Value value;
    {
        auto storage = CreateMemoryStorage({}, "Settings", {});
        value = Value(true, storage);
        EXPECT_EQ(value.GetSourceName(), "Settings");
    }
    // A value does not keep its storage alive. Once the block ends the name is gone, but the value
    // itself stays usable.
    EXPECT_EQ(value.GetSourceName(), "<unknown>");
    EXPECT_EQ(Value(true).GetSourceName(), "<unknown>");
    value.Clear();
    EXPECT_TRUE(value.IsEmpty());
    // Get does not convert, so asking a cleared value for a bool throws.
    EXPECT_THROW(value.Get<ValueType::Bool>(), std::bad_variant_access);
}

}  // namespace
}  // namespace sarvik::config
