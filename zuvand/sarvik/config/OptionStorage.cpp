/*
 * Answers reads of declared options from a cache of converted and checked values, and passes other
 * keys to the underlying storage. A read goes through CheckedValue, which on a miss calls
 * ReadOptionValue without the lock and hands the result to StoreChecked. The generation counter
 * ties these steps together: each invalidation raises it, and a result from an older generation is
 * returned but not cached. Events from the underlying storage invalidate first and are then passed
 * on to subscribers.
 */
#include "sarvik/config/OptionStorage.h"

#include <mutex>
#include <type_traits>

#include <fmt/format.h>

#include "sarvik/base/PlatformStringCaseInsensitive.h"
#include "sarvik/config/Error.h"

namespace sarvik::config {
namespace {

// a < b for two numbers or booleans of the same type; false for every other pair, and for NaN.
bool IsLess(const Value& a, const Value& b) {
    return std::visit(
        [&b](const auto& left) {
            using T = std::decay_t<decltype(left)>;
            if constexpr (std::is_arithmetic_v<T>) {
                return left < std::get<T>(b.GetData());
            } else {
                return false;
            }
        },
        a.GetData());
}

// Relies on the enumerators from Bool to Double being exactly the boolean and number types;
// another type inserted between them would be given bounds checks.
bool IsNumberOrBool(ValueType type) {
    return type >= ValueType::Bool && type <= ValueType::Double;
}

// Strings match without regard to case, so "DEBUG" passes a list holding "debug" and keeps its own
// spelling; other types need plain equality.
bool IsAllowed(const Value& value, const std::vector<Value>& allowed) {
    for (const Value& candidate : allowed) {
        if (value.GetType() == ValueType::String && candidate.GetType() == ValueType::String) {
            if (PlatformStringCaseInsensitiveEquals(value.Get<ValueType::String>(), candidate.Get<ValueType::String>()))
                return true;
        } else if (value == candidate) {
            return true;
        }
    }
    return false;
}

PlatformString AllowedText(const std::vector<Value>& allowed) {
    PlatformString text;
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (i > 0)
            text.append(", ");
        text.append(allowed[i].AsText());
    }
    return text;
}

PlatformString BoundMessage(const detail::DefinedOption& option, const Value& value, const char* which,
                            const Value& bound) {
    return PlatformString(fmt::format("Option {} set by {} has invalid value {}, setting to {} value {}", option.key,
                                      value.GetSourceName(), value, which, bound));
}

}  // namespace

// Walks the option map under a shared lock held for the iteration's whole life.
class OptionStorage::IteratorContext final : public StorageIteratorContext {
public:
    // Members are initialised in declaration order, so the lock is held before begin() is read. On
    // destruction the lock goes before the storage reference that keeps its mutex alive.
    explicit IteratorContext(std::shared_ptr<OptionStorage> storage)
        : m_storage(std::move(storage)), m_lock(m_storage->m_mutex), m_next(m_storage->m_options.begin()) {}

    expected<std::pair<Key, Value>, std::error_code> ReadNextValue() override {
        if (m_next == m_storage->m_options.end())
            return unexpected(std::make_error_code(std::errc::result_out_of_range));
        const detail::DefinedOption& option = (m_next++)->second;
        return std::pair<Key, Value>(option.key, option.cached ? *option.cached : option.defaultValue);
    }

private:
    std::shared_ptr<OptionStorage> m_storage;
    std::shared_lock<std::shared_mutex> m_lock;
    OptionMap::const_iterator m_next;
};

OptionStorage::OptionStorage(ConstructorKey, std::shared_ptr<Storage> underlying, PlatformString name,
                             Flags<StorageFlag> flags)
    : Storage(std::move(name), "OptionStorage", flags), m_underlying(std::move(underlying)) {
    // Connected in the body, when the mutex, map and signals already exist, because an event may
    // arrive at once. If the connection is refused the storage still works, but a cached value
    // then lasts until a write to its option or a call of Invalidate.
    auto connected = m_underlying->ConnectStorageEvent([this](StorageEvent event) { UnderlyingStorageEvent(event); });
    if (connected)
        m_underlyingConnection = std::move(connected).value();
}

OptionStorage::~OptionStorage() {
    // First, so that no event reaches a half-destroyed storage.
    m_underlyingConnection.Reset();
}

std::shared_ptr<OptionStorage> CreateOptionStorage(std::shared_ptr<Storage> underlying, PlatformString name,
                                                   Flags<StorageFlag> flags) {
    return std::make_shared<OptionStorage>(OptionStorage::ConstructorKey(), std::move(underlying), std::move(name),
                                           flags);
}

void OptionStorage::DefineOption(PlatformString name, detail::DefinedOption option) {
    std::unique_lock lock(m_mutex);
    if (!m_options.try_emplace(std::move(name), std::move(option)).second)
        throw std::logic_error("OptionStorage::Define option already defined");
}

// The map is searched by path text in the default separator, so a key written with another one is
// converted first. The converted temporary lives until find returns, which keeps the view valid.
detail::DefinedOption* OptionStorage::FindOption(const Key& key) {
    const auto found = key.GetSeparator() == Key::kDefaultSeparator
                           ? m_options.find(std::string_view(key.GetPath()))
                           : m_options.find(std::string_view(key.Converted(Key::kDefaultSeparator).GetPath()));
    return found == m_options.end() ? nullptr : &found->second;
}

Value OptionStorage::ReadDefinedOption(const char* name) {
    detail::DefinedOption* option = nullptr;
    {
        std::shared_lock lock(m_mutex);
        const auto found = m_options.find(std::string_view(name));
        if (found == m_options.end())
            throw std::logic_error("OptionStorage::ReadValue undefined option");
        // The pointer stays usable after the unlock: options are never erased, and an
        // unordered_map does not move its elements when it rehashes.
        option = &found->second;
    }
    return CheckedValue(*option);
}

Value OptionStorage::CheckedValue(detail::DefinedOption& option) {
    std::uint64_t generation = 0;
    {
        std::shared_lock lock(m_mutex);
        if (option.cached)
            return *option.cached;
        // Taken before the read starts. If it is 4 here and an event raises it to 5 during the
        // read, StoreChecked finds 4 != 5 and leaves the cache empty, while the caller still gets
        // the value just read.
        generation = m_generation;
    }
    Value checked = ReadOptionValue(option);
    StoreChecked(option, checked, generation);
    return checked;
}

void OptionStorage::StoreChecked(detail::DefinedOption& option, const Value& value, std::uint64_t generation) {
    std::unique_lock lock(m_mutex);
    // A value read before an invalidation describes contents that have since changed.
    if (generation == m_generation)
        option.cached = value;
}

// Converts to the default's type, clamps to the bounds, then tests the allowed list and, if that
// does not reject the value, the validator. The last two therefore see the clamped value.
Value OptionStorage::ReadOptionValue(const detail::DefinedOption& option) {
    auto stored = m_underlying->ReadValue(option.key);
    if (!stored)
        return option.defaultValue;

    Value result = std::move(stored).value();
    bool valid = true;
    std::optional<PlatformString> message;
    if (result.GetType() != option.defaultValue.GetType()) {
        // A failed conversion sets no message, so the default is returned without a validation
        // event.
        auto converted = result.ToValue(option.defaultValue.GetType());
        if (converted)
            result = std::move(converted).value();
        else
            valid = false;
    }

    if (valid && !result.IsEmpty()) {
        if (IsNumberOrBool(result.GetType())) {
            // With a minimum of 1 and a stored 0, the message is built first so that it quotes the
            // 0, and then the result becomes 1. An empty bound is not applied.
            if (!option.minimum.IsEmpty() && IsLess(result, option.minimum)) {
                message = BoundMessage(option, result, "minimum", option.minimum);
                result = option.minimum;
            }
            if (!option.maximum.IsEmpty() && IsLess(option.maximum, result)) {
                message = BoundMessage(option, result, "maximum", option.maximum);
                result = option.maximum;
            }
        }
        if (!option.allowedValues.empty() && !IsAllowed(result, option.allowedValues)) {
            message =
                PlatformString(fmt::format("Option {} set by {} has invalid value {}, expected one of {}", option.key,
                                           result.GetSourceName(), result, AllowedText(option.allowedValues)));
            valid = false;
        } else if (option.validator) {
            OptionValidationResult verdict = option.validator(result);
            valid = verdict.valid;
            message = std::move(verdict.message);
        }
    }

    if (!valid)
        result = option.defaultValue;
    // Emitted once the final result is known, so subscribers receive the value that the caller
    // will get.
    if (message)
        m_validation.Emit(option.key, result, *message);
    return result;
}

void OptionStorage::ReadAllOptions() {
    std::vector<detail::DefinedOption*> uncached;
    std::uint64_t generation = 0;
    {
        std::shared_lock lock(m_mutex);
        for (auto& [name, option] : m_options) {
            if (!option.cached)
                uncached.push_back(&option);
        }
        // One generation covers the whole batch: if an invalidation comes halfway, the values
        // still to be stored are not cached.
        generation = m_generation;
    }
    for (detail::DefinedOption* option : uncached)
        StoreChecked(*option, ReadOptionValue(*option), generation);
}

expected<void, std::error_code> OptionStorage::Invalidate() {
    std::unique_lock lock(m_mutex);
    ++m_generation;
    for (auto& [name, option] : m_options)
        option.cached.reset();
    return {};
}

// Invalidates before passing the event on, so a subscriber that reads an option in its callback
// does not get the old cached value.
void OptionStorage::UnderlyingStorageEvent(StorageEvent event) {
    // Invalidate cannot fail; its result type is the storage interface's.
    (void)Invalidate();
    m_changed.Emit(event);
}

expected<StorageIterator, std::error_code> OptionStorage::Iterate(const Key& parent) {
    if (!parent.IsRoot())
        return unexpected(make_error_code(Error::UnsupportedStorageOperation));
    // Fills the caches before the iterator exists, because storing a value needs the lock
    // exclusively while the iterator holds it shared.
    ReadAllOptions();
    auto self = std::static_pointer_cast<OptionStorage>(shared_from_this());
    return StorageIterator(std::make_unique<IteratorContext>(std::move(self)));
}

expected<Value, std::error_code> OptionStorage::ReadValue(const Key& key) {
    detail::DefinedOption* option = nullptr;
    {
        std::shared_lock lock(m_mutex);
        option = FindOption(key);
    }
    if (!option)
        return m_underlying->ReadValue(key);
    return CheckedValue(*option);
}

expected<void, std::error_code> OptionStorage::WriteValue(const Key& key, const Value& value) {
    detail::DefinedOption* option = nullptr;
    {
        std::shared_lock lock(m_mutex);
        option = FindOption(key);
    }
    if (!option)
        return m_underlying->WriteValue(key, value);
    // Written without the lock: the underlying storage may report the change on this same thread,
    // and UnderlyingStorageEvent then needs the lock exclusively.
    auto written = m_underlying->WriteValue(option->key, value);
    if (written) {
        std::unique_lock lock(m_mutex);
        // Works even if no event arrives. Raising the generation keeps a reader that fetched the
        // old value from caching it after the write.
        ++m_generation;
        option->cached.reset();
    }
    return written;
}

expected<SignalConnection, std::error_code> OptionStorage::ConnectStorageEvent(StorageEventCallback callback) {
    return m_changed.Connect(std::move(callback));
}

expected<SignalConnection, std::error_code> OptionStorage::ConnectValidationEvent(ValidationCallback callback) {
    return m_validation.Connect(std::move(callback));
}

}  // namespace sarvik::config
