#pragma once
// A typed configuration value: empty, a boolean, an integer of four kinds, a floating-point
// number of two kinds, a key, text, bytes or an array of values, together with a weak
// reference to the storage it was read from.
//
//   Value level("debug");
//   auto text = level.ToString();           // expected<PlatformString, std::error_code>
//   Value count(std::int64_t{5});
//   int32_t n = count.ToInt32().value();    // 5
//   fmt::format("{}", level);               // "\"debug\"" (the text for messages)
//
// A plain value type with no locking; copies share the source reference, which never keeps a
// storage alive.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "sarvik/base/Expected.h"
#include "sarvik/base/PlatformString.h"
#include "sarvik/config/Key.h"
#include "sarvik/config/ValueType.h"

namespace sarvik::config {

class Storage;
class Value;

using Binary = std::vector<std::byte>;
using Array = std::vector<Value>;

class Value {
public:
    using Data = std::variant<std::monostate, bool, std::int32_t, std::int64_t, std::uint32_t, std::uint64_t, float,
                              double, Key, PlatformString, Binary, Array>;
    using Source = std::weak_ptr<Storage>;

    Value() = default;
    explicit Value(bool value, Source source = {});
    explicit Value(std::int32_t value, Source source = {});
    explicit Value(std::int64_t value, Source source = {});
    explicit Value(std::uint32_t value, Source source = {});
    explicit Value(std::uint64_t value, Source source = {});
    explicit Value(float value, Source source = {});
    explicit Value(double value, Source source = {});
    explicit Value(Key value, Source source = {});
    explicit Value(const char* value, Source source = {});
    explicit Value(PlatformString value, Source source = {});
    explicit Value(Binary value, Source source = {});
    explicit Value(Array value, Source source = {});
    // A copy of `other`'s data with a new source.
    Value(const Value& other, Source source);

    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) noexcept = default;

    // Compares the data only; the source is ignored.
    bool operator==(const Value& other) const { return m_data == other.m_data; }

    ValueType GetType() const noexcept { return static_cast<ValueType>(m_data.index()); }
    bool IsEmpty() const noexcept { return m_data.index() == 0; }
    void Clear() noexcept;

    // The stored alternative; throws std::bad_variant_access for another one.
    template <ValueType T>
    auto& Get() {
        return std::get<static_cast<std::size_t>(T)>(m_data);
    }
    template <ValueType T>
    const auto& Get() const {
        return std::get<static_cast<std::size_t>(T)>(m_data);
    }
    const Data& GetData() const noexcept { return m_data; }

    expected<bool, std::error_code> ToBool() const;
    expected<std::int32_t, std::error_code> ToInt32() const;
    expected<std::int64_t, std::error_code> ToInt64() const;
    expected<std::uint32_t, std::error_code> ToUint32() const;
    expected<std::uint64_t, std::error_code> ToUint64() const;
    expected<float, std::error_code> ToFloat() const;
    expected<double, std::error_code> ToDouble() const;
    expected<Key, std::error_code> ToKey() const;
    expected<PlatformString, std::error_code> ToString() const;
    expected<Binary, std::error_code> ToBinary() const;
    expected<Array, std::error_code> ToArray() const;

    // The conversion to `type` wrapped in a value with this value's source.
    expected<Value, std::error_code> ToValue(ValueType type) const;

    // The text used in messages: strings and keys quoted, bytes in hexadecimal, arrays in
    // brackets.
    PlatformString AsText() const;

    const Source& GetSource() const noexcept { return m_source; }
    // The source storage's name, or "<unknown>" without one.
    PlatformString GetSourceName() const;

private:
    template <typename Integer>
    expected<Integer, std::error_code> ToInteger() const;
    template <typename Floating>
    expected<Floating, std::error_code> ToFloating() const;

    Data m_data;
    Source m_source;
};

}  // namespace sarvik::config

template <>
struct fmt::formatter<sarvik::config::Value> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const sarvik::config::Value& value, FormatContext& context) const {
        const sarvik::PlatformString text = value.AsText();
        return fmt::formatter<std::string_view>::format(std::string_view(text), context);
    }
};
