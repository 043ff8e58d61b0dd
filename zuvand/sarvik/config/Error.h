#pragma once
// The error category through which every configuration operation reports failure.
//
//   return sarvik::unexpected(std::error_code(sarvik::config::Error::NotFound));
//   if (result.error() == sarvik::config::Error::ReadOnly) ...
//
// The category is one process-wide constant object, usable from any thread.

#include <string>
#include <system_error>

namespace sarvik::config {

enum class Error : int {
    Success = 0,
    InvalidValueConversion = 1,
    UnsupportedStorageOperation = 2,
    AlreadyExists = 3,
    NotFound = 4,
    UnsupportedStorageValue = 5,
    ReadOnly = 6,
};

class ErrorCategory final : public std::error_category {
public:
    constexpr ErrorCategory() noexcept = default;

    const char* name() const noexcept override;
    std::string message(int value) const override;
};

const std::error_category& GetErrorCategory() noexcept;

std::error_code make_error_code(Error error) noexcept;

}  // namespace sarvik::config

template <>
struct std::is_error_code_enum<sarvik::config::Error> : std::true_type {};
