/*
 * Supplies the fallback for each storage operation: the arguments are ignored and the caller gets
 * an error value rather than an exception, so a derived kind overrides just the operations it can
 * perform.
 */
#include "sarvik/config/Storage.h"

#include "sarvik/config/Error.h"

namespace sarvik::config {

// The name is moved from only when it is not empty, so the emptiness test still sees the caller's
// text.
Storage::Storage(PlatformString name, const char* defaultName, Flags<StorageFlag> flags)
    : m_name(name.empty() ? PlatformString(defaultName) : std::move(name)), m_flags(flags) {}

expected<StorageIterator, std::error_code> Storage::Iterate(const Key&) {
    return unexpected(make_error_code(Error::UnsupportedStorageOperation));
}

expected<Value, std::error_code> Storage::ReadValue(const Key&) {
    return unexpected(make_error_code(Error::UnsupportedStorageOperation));
}

expected<void, std::error_code> Storage::WriteValue(const Key&, const Value&) {
    return unexpected(make_error_code(Error::UnsupportedStorageOperation));
}

expected<SignalConnection, std::error_code> Storage::ConnectStorageEvent(StorageEventCallback) {
    return unexpected(make_error_code(Error::UnsupportedStorageOperation));
}

}  // namespace sarvik::config
