#include "platform/plist/PropertyListCodec.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace platform::plist {
namespace {

PropertyValue EveryKind() {
    PropertyDictionary nested{{"inner", PropertyValue("x")}};
    return PropertyValue(PropertyDictionary{
        {"text", PropertyValue("caf\xc3\xa9")},
        {"negative", PropertyValue::integer(-7)},
        {"large", PropertyValue::integer(INT64_MAX)},
        {"real", PropertyValue::real(2.5)},
        {"yes", PropertyValue(true)},
        {"bytes", PropertyValue(PropertyData{0x00, 0xff, 0x10})},
        {"when", PropertyValue(PropertyDate{1700000000})},
        {"list", PropertyValue(PropertyArray{PropertyValue("a"), PropertyValue(false)})},
        {"nested", PropertyValue(nested)},
    });
}

TEST(PropertyListCodec, EveryKindReadsBackFromBothFormsInOrder) {
    for (const auto format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
        const auto bytes = serializePropertyList(EveryKind(), format);
        ASSERT_TRUE(bytes.has_value());
        PropertyListFormat read =
            format == PropertyListFormat::Xml ? PropertyListFormat::Binary : PropertyListFormat::Xml;
        const auto value = parsePropertyList(*bytes, &read);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(read, format);
        EXPECT_EQ(*value, EveryKind());
        std::vector<std::string> keys;
        for (const auto& entry : value->dictionary()->entries()) {
            keys.push_back(entry.first);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"text", "negative", "large", "real", "yes", "bytes", "when", "list",
                                                  "nested"}));
    }
    EXPECT_EQ(serializePropertyList(EveryKind(), PropertyListFormat::Binary)->substr(0, 8), "bplist00");
}

TEST(PropertyListCodec, DatesKeepTheirFractionInBinaryAndWholeSecondsInXml) {
    const PropertyValue date(PropertyDate{1700000000.25});
    EXPECT_EQ(*parsePropertyList(*serializePropertyList(date, PropertyListFormat::Binary)), date);
    EXPECT_EQ(*parsePropertyList(*serializePropertyList(date, PropertyListFormat::Xml)),
              PropertyValue(PropertyDate{1700000000}));
}

TEST(PropertyListCodec, XmlWrittenByHandIsRead) {
    const auto value = parsePropertyList(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array><string>one</string><integer>2</integer><data>AAE=</data></array></plist>)");
    ASSERT_TRUE(value.has_value());
    ASSERT_NE(value->array(), nullptr);
    ASSERT_EQ(value->array()->size(), 3u);
    EXPECT_EQ(*(*value->array())[0].text(), "one");
    EXPECT_EQ((*value->array())[1].number()->int64(), 2);
    EXPECT_EQ(*(*value->array())[2].data(), (PropertyData{0, 1}));
}

TEST(PropertyListCodec, WhatIsNoPropertyListReadsAsAbsentWithAReason) {
    for (const std::string& bytes : {std::string(), std::string("not a plist"), std::string("bplist00\x01\x02", 10),
                                     std::string("<plist><dict><key>a</key></plist>")}) {
        std::string error;
        EXPECT_FALSE(parsePropertyList(bytes, nullptr, &error).has_value()) << bytes;
        EXPECT_FALSE(error.empty());
    }
}

TEST(PropertyDictionary, KeepsOrderReplacesInPlaceAndAnswersByKind) {
    PropertyDictionary dictionary{{"b", PropertyValue("1")}, {"a", PropertyValue::integer(2)}};
    dictionary.set("b", PropertyValue(true));
    dictionary.set("c", PropertyValue(PropertyDictionary{}));
    ASSERT_EQ(dictionary.size(), 3u);
    EXPECT_EQ(dictionary.entries()[0].first, "b");
    EXPECT_NE(dictionary.boolean("b"), nullptr);
    EXPECT_EQ(dictionary.text("b"), nullptr);
    EXPECT_EQ(dictionary.number("a")->asUInt64(), 2u);
    EXPECT_NE(dictionary.dictionary("c"), nullptr);
    EXPECT_EQ(dictionary.find("missing"), nullptr);
    EXPECT_TRUE(dictionary.erase("a"));
    EXPECT_FALSE(dictionary.erase("a"));
}

TEST(PropertyDictionary, AHoldIsSharedByCopiesAndLetGoWithTheLast) {
    auto owner = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owner;
    auto dictionary = std::make_unique<PropertyDictionary>();
    dictionary->keepAlive(std::move(owner));
    auto copy = std::make_unique<PropertyDictionary>(*dictionary);
    EXPECT_EQ(*copy, *dictionary);
    dictionary.reset();
    EXPECT_FALSE(watch.expired());
    copy.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(PropertyNumber, ExactAndLenientForms) {
    EXPECT_EQ(PropertyNumber::fromInt64(-1).uint64(), std::nullopt);
    EXPECT_EQ(PropertyNumber::fromInt64(-1).asUInt64(), UINT64_MAX);
    EXPECT_EQ(PropertyNumber::fromUInt64(UINT64_MAX).uint64(), UINT64_MAX);
    EXPECT_EQ(PropertyNumber::fromUInt64(UINT64_MAX).int64(), std::nullopt);
    EXPECT_EQ(PropertyNumber::fromUInt64(5), PropertyNumber::fromInt64(5));
    EXPECT_EQ(PropertyNumber::fromDouble(2.9).int64(), std::nullopt);
    EXPECT_EQ(PropertyNumber::fromDouble(2.9).asInt64(), 2);
    EXPECT_EQ(PropertyNumber::fromDouble(-1e300).asInt64(), INT64_MIN);
    EXPECT_EQ(PropertyNumber::fromInt64(42).text(), "42");
    EXPECT_EQ(PropertyNumber::fromDouble(2.5).text(), "2.5");
    EXPECT_EQ(PropertyNumber::fromDouble(3.0).text(), "3");
}

TEST(PropertyValue, DescriptionShowsEveryKind) {
    EXPECT_EQ(EveryKind().description(),
              R"({ "text" = "café"; "negative" = -7; "large" = 9223372036854775807; "real" = 2.5; "yes" = true; )"
              R"("bytes" = <00ff10>; "when" = 1700000000; "list" = ("a", false); "nested" = { "inner" = "x"; }; })");
    EXPECT_EQ(PropertyValue(PropertyDictionary{}).description(), "{}");
    EXPECT_EQ(PropertyValue("say \"hi\"").description(), R"("say \"hi\"")");
}

}  // namespace
}  // namespace platform::plist
