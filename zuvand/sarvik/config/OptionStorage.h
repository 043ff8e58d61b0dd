#pragma once
// Lays declared options over another storage: reading an option gives the stored value
// converted to the option's type and checked against its declaration, or a replacement (the
// minimum, the maximum or the default). Checked values are cached until the underlying storage
// reports a change. Keys that are not declared pass straight through.
//
//   auto options = CreateOptionStorage(settings, "TlmLogMgr", {});
//   options->Define(tlmLoggerConfig::SessionMaxNumFiles);
//   int files = options->ReadValue(tlmLoggerConfig::SessionMaxNumFiles);
//   auto c = options->ConnectValidationEvent([](const Key&, const Value&, const PlatformString& m) {});
//
// Any thread may define, read, write and iterate. The lock guards the option map and the
// caches; the underlying storage is read, and the validation signal emitted, without it.
// A cached value is tagged with the generation it was read in, so a value read before an
// invalidation is never cached after it. An iterator holds the lock shared for its whole
// life: the thread holding one must not define, write or read an uncached option.

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "sarvik/base/Signal.h"
#include "sarvik/config/DeclareOption.h"
#include "sarvik/config/DefinedOption.h"
#include "sarvik/config/Storage.h"

namespace sarvik::config {

using ValidationCallback = std::function<void(const Key& key, const Value& value, const PlatformString& message)>;

class OptionStorage final : public Storage {
    struct ConstructorKey {
        explicit ConstructorKey() = default;
    };

public:
    OptionStorage(ConstructorKey, std::shared_ptr<Storage> underlying, PlatformString name, Flags<StorageFlag> flags);
    ~OptionStorage() override;

    // Throws std::logic_error "OptionStorage::Define option already defined" for a name
    // defined before; the first definition stays.
    template <typename T, std::size_t N>
    void Define(const options::DeclareOption<T, N>& declaration) {
        DefineOption(PlatformString(declaration.name), detail::DefinedOption::FromDeclaration(declaration));
    }

    // The checked value. Throws std::logic_error "OptionStorage::ReadValue undefined option"
    // for a declaration that was never defined.
    template <typename T, std::size_t N>
    typename ToValueType<T>::storage_type ReadValue(const options::DeclareOption<T, N>& declaration) {
        Value checked = ReadDefinedOption(declaration.name);
        return std::move(checked.Get<ToValueType<T>::kType>());
    }

    // Only the root can be iterated: every defined option once, with its checked value.
    expected<StorageIterator, std::error_code> Iterate(const Key& parent) override;
    // A declared option's checked value; any other key as the underlying storage answers it.
    expected<Value, std::error_code> ReadValue(const Key& key) override;
    // Writes through to the underlying storage; a declared option's cache is dropped.
    expected<void, std::error_code> WriteValue(const Key& key, const Value& value) override;
    expected<SignalConnection, std::error_code> ConnectStorageEvent(StorageEventCallback callback) override;

    expected<SignalConnection, std::error_code> ConnectValidationEvent(ValidationCallback callback);

    // Reads, converts and checks one option and emits the validation signal when it failed a
    // check with a message; takes no lock and leaves the cache alone.
    Value ReadOptionValue(const detail::DefinedOption& option);
    // Reads and caches every option without a cached value.
    void ReadAllOptions();
    // Drops every cached value.
    expected<void, std::error_code> Invalidate();

private:
    class IteratorContext;
    friend std::shared_ptr<OptionStorage> CreateOptionStorage(std::shared_ptr<Storage>, PlatformString,
                                                              Flags<StorageFlag>);

    // Looked up by the name text as it stands, without making a string of it.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>()(name); }
    };
    using OptionMap = std::unordered_map<PlatformString, detail::DefinedOption, NameHash, std::equal_to<>>;

    void DefineOption(PlatformString name, detail::DefinedOption option);
    Value ReadDefinedOption(const char* name);
    // Under the shared lock: the record for `key`, or null when it names no declared option.
    detail::DefinedOption* FindOption(const Key& key);
    // The cached value, or a freshly checked one cached unless an invalidation came between.
    Value CheckedValue(detail::DefinedOption& option);
    void StoreChecked(detail::DefinedOption& option, const Value& value, std::uint64_t generation);
    void UnderlyingStorageEvent(StorageEvent event);

    std::shared_ptr<Storage> m_underlying;
    SignalConnection m_underlyingConnection;
    Signal<StorageEvent> m_changed;
    Signal<const Key&, const Value&, const PlatformString&> m_validation;
    mutable std::shared_mutex m_mutex;
    OptionMap m_options;
    std::uint64_t m_generation = 0;  // counts invalidations; guarded by m_mutex
};

// `underlying` must not be null. An empty name becomes "OptionStorage".
std::shared_ptr<OptionStorage> CreateOptionStorage(std::shared_ptr<Storage> underlying, PlatformString name,
                                                   Flags<StorageFlag> flags);

}  // namespace sarvik::config
