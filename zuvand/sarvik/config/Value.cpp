/*
 * Builds configuration values and converts them from one type to another. The boolean, number and
 * text conversions visit the variant and choose a branch by the stored type at compile time, while
 * the key, bytes and array ones look for their own alternative directly. An empty value converts
 * to the target's zero or empty value, and a pair with no conversion returns an error code instead
 * of throwing. ToValue picks one of these conversions by a run-time type and keeps the source, and
 * AsText renders a value of whatever type for messages, falling back on ToString for the plain
 * ones.
 */
#include "sarvik/config/Value.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "sarvik/base/PlatformStringCaseInsensitive.h"
#include "sarvik/config/Error.h"
#include "sarvik/config/NumberText.h"
#include "sarvik/config/Storage.h"

namespace sarvik::config {
namespace {

// Leaves bool out, which std::is_integral would let in, so the visitors below give bool a branch
// of its own.
template <typename T>
constexpr bool kIsInteger = std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> ||
                            std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>;

template <typename T>
constexpr bool kIsFloating = std::is_same_v<T, float> || std::is_same_v<T, double>;

std::error_code ConversionError() {
    return make_error_code(Error::InvalidValueConversion);
}

// Rounds toward zero and saturates at the target's limits; NaN gives 0.
template <typename Integer>
Integer TruncateToInteger(double value) {
    // NaN compares false with both limits below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(value))
        return 0;
    // 2 to the power of the value bits, exactly representable as a double.
    constexpr double kUpperBound = static_cast<double>(std::numeric_limits<Integer>::max() / 2 + 1) * 2.0;
    // The limit itself will not do for 64 bits: the largest int64 rounds up to 2^63 as a double,
    // so a test for greater would let 2^63 through to the cast. For int32 the bound is (1073741823
    // + 1) * 2 = 2147483648, and 2147483647.5 still passes and truncates to 2147483647.
    if (value >= kUpperBound)
        return std::numeric_limits<Integer>::max();
    // The lower limit is 0 or a negative power of two, so its double is exact. For an unsigned
    // target both -0.5 and -7 give 0 here.
    if (value <= static_cast<double>(std::numeric_limits<Integer>::min()))
        return std::numeric_limits<Integer>::min();
    // Only values whose whole part fits the target get this far, which is what makes the cast
    // defined.
    return static_cast<Integer>(value);
}

// The return value says whether the text was recognised, not what it means; `result` is written
// only on a match. The text "2" is therefore no boolean, although the integer 2 converts to true.
bool BoolFromWords(std::string_view text, bool& result) {
    for (std::string_view word : {"true", "yes", "1"}) {
        if (PlatformStringCaseInsensitiveEquals(text, word)) {
            result = true;
            return true;
        }
    }
    for (std::string_view word : {"false", "no", "0"}) {
        if (PlatformStringCaseInsensitiveEquals(text, word)) {
            result = false;
            return true;
        }
    }
    return false;
}

// Keeps the argument's own type, because fmt writes the shortest digits that read back as that
// type: the float 0.1 gives "0.1", but widened to double it would give "0.10000000149011612".
template <typename Number>
PlatformString NumberToText(Number value) {
    return PlatformString(fmt::format("{}", value));
}

}  // namespace

// For the plain types the variant picks the alternative of exactly the argument's type, so each
// width and signedness keeps its own ValueType.
Value::Value(bool value, Source source) : m_data(value), m_source(std::move(source)) {}
Value::Value(std::int32_t value, Source source) : m_data(value), m_source(std::move(source)) {}
Value::Value(std::int64_t value, Source source) : m_data(value), m_source(std::move(source)) {}
Value::Value(std::uint32_t value, Source source) : m_data(value), m_source(std::move(source)) {}
Value::Value(std::uint64_t value, Source source) : m_data(value), m_source(std::move(source)) {}
Value::Value(float value, Source source) : m_data(value), m_source(std::move(source)) {}
Value::Value(double value, Source source) : m_data(value), m_source(std::move(source)) {}
// From here on the alternative is named by its ValueType number, the same index that GetType casts
// back, so the order of the enumerators and of the variant's alternatives must stay in step.
Value::Value(Key value, Source source)
    : m_data(std::in_place_index<static_cast<std::size_t>(ValueType::Key)>, std::move(value)),
      m_source(std::move(source)) {}
// Without this overload a string literal would become a bool, since a pointer converts to bool
// before any class type is considered. A null pointer gives text of type String, not an empty
// value.
Value::Value(const char* value, Source source)
    : m_data(std::in_place_index<static_cast<std::size_t>(ValueType::String)>, value ? value : ""),
      m_source(std::move(source)) {}
Value::Value(PlatformString value, Source source)
    : m_data(std::in_place_index<static_cast<std::size_t>(ValueType::String)>, std::move(value)),
      m_source(std::move(source)) {}
Value::Value(Binary value, Source source)
    : m_data(std::in_place_index<static_cast<std::size_t>(ValueType::Binary)>, std::move(value)),
      m_source(std::move(source)) {}
Value::Value(Array value, Source source)
    : m_data(std::in_place_index<static_cast<std::size_t>(ValueType::Array)>, std::move(value)),
      m_source(std::move(source)) {}
Value::Value(const Value& other, Source source) : m_data(other.m_data), m_source(std::move(source)) {}

// Drops the source along with the data, so a cleared value equals a default one in both.
void Value::Clear() noexcept {
    m_data.emplace<std::monostate>();
    m_source.reset();
}

expected<bool, std::error_code> Value::ToBool() const {
    return std::visit(
        [](const auto& data) -> expected<bool, std::error_code> {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return false;
            } else if constexpr (std::is_same_v<T, bool>) {
                return data;
            } else if constexpr (kIsInteger<T> || kIsFloating<T>) {
                return data != 0;  // NaN differs from 0, so it is true
            } else if constexpr (std::is_same_v<T, PlatformString>) {
                bool result = false;
                // `result` counts only when a word matched; other text is an error rather than
                // false.
                if (BoolFromWords(data, result))
                    return result;
                return unexpected(ConversionError());
            } else {
                // Keys, bytes and arrays end here.
                return unexpected(ConversionError());
            }
        },
        m_data);
}

// The template can live in this file because the public conversions below are what instantiate it;
// a new target type needs its own call here.
template <typename Integer>
expected<Integer, std::error_code> Value::ToInteger() const {
    return std::visit(
        [](const auto& data) -> expected<Integer, std::error_code> {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return Integer{0};
            } else if constexpr (std::is_same_v<T, bool>) {
                return static_cast<Integer>(data ? 1 : 0);
            } else if constexpr (kIsInteger<T>) {
                return static_cast<Integer>(data);
            } else if constexpr (kIsFloating<T>) {
                // Widening a float to double is exact, so one truncation serves both types: 2.9
                // gives 2, -2.9 gives -2, and 1e10 as an int32 gives 2147483647.
                return TruncateToInteger<Integer>(static_cast<double>(data));
            } else if constexpr (std::is_same_v<T, PlatformString>) {
                // The parser's outcome is passed on, including an error of its own.
                return ParseIntegerText<Integer>(data);
            } else {
                return unexpected(ConversionError());
            }
        },
        m_data);
}

template <typename Floating>
expected<Floating, std::error_code> Value::ToFloating() const {
    return std::visit(
        [](const auto& data) -> expected<Floating, std::error_code> {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return Floating{0};
            } else if constexpr (std::is_same_v<T, bool>) {
                return static_cast<Floating>(data ? 1.0 : 0.0);
            } else if constexpr (kIsInteger<T> || kIsFloating<T>) {
                // Integers with more digits than the target's precision are rounded: 16777217 as a
                // float gives 16777216.
                return static_cast<Floating>(data);
            } else if constexpr (std::is_same_v<T, PlatformString>) {
                return ParseFloatingText<Floating>(data);
            } else {
                return unexpected(ConversionError());
            }
        },
        m_data);
}

expected<std::int32_t, std::error_code> Value::ToInt32() const {
    return ToInteger<std::int32_t>();
}
expected<std::int64_t, std::error_code> Value::ToInt64() const {
    return ToInteger<std::int64_t>();
}
expected<std::uint32_t, std::error_code> Value::ToUint32() const {
    return ToInteger<std::uint32_t>();
}
expected<std::uint64_t, std::error_code> Value::ToUint64() const {
    return ToInteger<std::uint64_t>();
}
expected<float, std::error_code> Value::ToFloat() const {
    return ToFloating<float>();
}
expected<double, std::error_code> Value::ToDouble() const {
    return ToFloating<double>();
}

// Works one way only: a key converts to text through ToString, but text is not parsed into a key
// here and gives an error.
expected<Key, std::error_code> Value::ToKey() const {
    if (IsEmpty())
        return Key();
    if (const Key* key = std::get_if<Key>(&m_data))
        return *key;
    return unexpected(ConversionError());
}

expected<PlatformString, std::error_code> Value::ToString() const {
    return std::visit(
        [](const auto& data) -> expected<PlatformString, std::error_code> {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return PlatformString();
            } else if constexpr (std::is_same_v<T, bool>) {
                return PlatformString(data ? "true" : "false");
            } else if constexpr (kIsInteger<T> || kIsFloating<T>) {
                return NumberToText(data);
            } else if constexpr (std::is_same_v<T, Key>) {
                // Gives the path alone; the key's separator is not passed on separately, so a
                // caller rebuilding the key has to know it.
                return data.GetPath();
            } else if constexpr (std::is_same_v<T, PlatformString>) {
                return data;
            } else {
                // Bytes and arrays have no plain text form, which is why AsText handles both
                // itself.
                return unexpected(ConversionError());
            }
        },
        m_data);
}

expected<Binary, std::error_code> Value::ToBinary() const {
    if (IsEmpty())
        return Binary();
    if (const Binary* bytes = std::get_if<Binary>(&m_data))
        return *bytes;
    return unexpected(ConversionError());
}

expected<Array, std::error_code> Value::ToArray() const {
    // An empty value becomes an array of no elements, not an array holding one empty value.
    if (IsEmpty())
        return Array();
    if (const Array* array = std::get_if<Array>(&m_data))
        return *array;
    // A single value counts as an array of one, copied with its source, so no path here returns an
    // error.
    return Array{*this};
}

expected<Value, std::error_code> Value::ToValue(ValueType type) const {
    // Generic because each conversion returns a different expected type. The constructor chosen
    // for the unwrapped result sets the alternative, so the new value's type is the one asked for.
    auto wrap = [this](auto converted) -> expected<Value, std::error_code> {
        if (!converted)
            return unexpected(converted.error());
        return Value(std::move(converted).value(), m_source);
    };
    switch (type) {
        case ValueType::Empty:
            // Discards the data but still records where the value came from.
            return Value(Value(), m_source);
        case ValueType::Bool:
            return wrap(ToBool());
        case ValueType::Int32:
            return wrap(ToInt32());
        case ValueType::Int64:
            return wrap(ToInt64());
        case ValueType::Uint32:
            return wrap(ToUint32());
        case ValueType::Uint64:
            return wrap(ToUint64());
        case ValueType::Float:
            return wrap(ToFloat());
        case ValueType::Double:
            return wrap(ToDouble());
        case ValueType::Key:
            return wrap(ToKey());
        case ValueType::String:
            return wrap(ToString());
        case ValueType::Binary:
            return wrap(ToBinary());
        case ValueType::Array:
            return wrap(ToArray());
    }
    // Each enumerator returns above, so only a number outside 0 to 11 cast to ValueType arrives
    // here.
    throw std::logic_error("Unimplemented type in Value::ToValue");
}

PlatformString Value::AsText() const {
    return std::visit(
        [this](const auto& data) -> PlatformString {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, Key>) {
                return PlatformString(fmt::format("\"{}\"", std::string_view(data.GetPath())));
            } else if constexpr (std::is_same_v<T, PlatformString>) {
                return PlatformString(fmt::format("\"{}\"", std::string_view(data)));
            } else if constexpr (std::is_same_v<T, Binary>) {
                PlatformString text;
                // Two digits for each byte; the zero padding below keeps them aligned, so the
                // bytes 0a and ff read "0aff".
                text.reserve(data.size() * 2);
                for (std::byte byte : data)
                    fmt::format_to(std::back_inserter(text), "{:02x}", std::to_integer<unsigned>(byte));
                return text;
            } else if constexpr (std::is_same_v<T, Array>) {
                PlatformString text("[");
                for (std::size_t i = 0; i < data.size(); ++i) {
                    if (i > 0)
                        text.append(", ");
                    // Recurses, so nested arrays and quoted text come out in place: [1, "a", [2]].
                    text.append(data[i].AsText());
                }
                text.push_back(']');
                return text;
            } else {
                // Only empty values, booleans and numbers are left, and ToString succeeds for
                // them, so value() does not throw. A new alternative that ToString rejects needs a
                // branch above.
                return ToString().value();
            }
        },
        m_data);
}

PlatformString Value::GetSourceName() const {
    // The lock keeps the storage alive while its name is read. A source that was never set and one
    // whose storage is gone look the same here.
    if (const auto storage = m_source.lock())
        return storage->GetName();
    return PlatformString("<unknown>");
}

}  // namespace sarvik::config
