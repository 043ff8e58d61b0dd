/*
 * Turns configuration errors into standard error codes, each an integer paired with one shared
 * category object that supplies the text.
 */
#include "sarvik/config/Error.h"

namespace sarvik::config {
namespace {

// Constant initialization makes it usable from other static initializers. Categories compare by
// address, so there must be just one.
constinit const ErrorCategory g_errorCategory;

}  // namespace

const char* ErrorCategory::name() const noexcept {
    return "sarvik::config::Error";
}

std::string ErrorCategory::message(int value) const {
    switch (static_cast<Error>(value)) {
        case Error::Success:
            return "success";
        case Error::InvalidValueConversion:
            return "invalid value conversion";
        case Error::UnsupportedStorageOperation:
            return "unsupported storage operation";
        case Error::AlreadyExists:
            return "already exists";
        case Error::NotFound:
            return "not found";
        case Error::UnsupportedStorageValue:
            return "unsupported storage value";
        case Error::ReadOnly:
            return "read only";
    }
    // An error code can carry any integer, so values outside the enum end up here.
    return "(unrecognized error)";
}

const std::error_category& GetErrorCategory() noexcept {
    return g_errorCategory;
}

std::error_code make_error_code(Error error) noexcept {
    // Success is 0, so its code tests as false.
    return {static_cast<int>(error), g_errorCategory};
}

}  // namespace sarvik::config
