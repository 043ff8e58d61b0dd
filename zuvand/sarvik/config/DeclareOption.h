#pragma once
// A component's declaration of one setting: its full '/' key path, its default and optional
// limits, allowed values and validator. Declarations are constants that an OptionStorage
// registers with Define and reads back checked with ReadValue.
//
//   namespace tlmLoggerConfig {
//   inline constexpr options::DeclareOption<int> SessionMaxNumFiles{"SessionLog/MaxNumFiles", 5, 1, 30};
//   }
//   options->Define(tlmLoggerConfig::SessionMaxNumFiles);
//   int files = options->ReadValue(tlmLoggerConfig::SessionMaxNumFiles);   // 1..30, else 5
//
// A declaration converts to its Key, so it can stand wherever a key is expected.

#include <array>
#include <cstddef>
#include <optional>

#include "sarvik/base/PlatformString.h"
#include "sarvik/config/Key.h"
#include "sarvik/config/Value.h"

namespace sarvik::config {

struct OptionValidationResult {
    bool valid = true;
    std::optional<PlatformString> message;
};

// May change the candidate value; its verdict and message replace the earlier checks'.
using OptionValidator = OptionValidationResult (*)(Value& candidate);

// What ReadValue returns for an option of type T, and the Value alternative of its values.
template <typename T>
struct ToValueType;
template <>
struct ToValueType<int> {
    using storage_type = int;
    static constexpr ValueType kType = ValueType::Int32;
};
template <>
struct ToValueType<bool> {
    using storage_type = bool;
    static constexpr ValueType kType = ValueType::Bool;
};
template <>
struct ToValueType<const char*> {
    using storage_type = PlatformString;
    static constexpr ValueType kType = ValueType::String;
};

namespace options {

template <typename T, std::size_t N = 0>
struct DeclareOption {
    const char* name;
    T defaultValue;
    std::optional<T> minimum = std::nullopt;
    std::optional<T> maximum = std::nullopt;
    std::optional<std::array<T, N>> allowedValues = std::nullopt;
    std::optional<OptionValidator> validator = std::nullopt;

    operator Key() const { return Key(name, Key::kDefaultSeparator); }  // NOLINT: by design
};

}  // namespace options
}  // namespace sarvik::config
