/*
 * Keeps the value and the error in one union beside a flag that tells which of them is alive, so
 * whatever builds, replaces or destroys the content must go by that flag. The unexpected wrapper
 * marks an error on its way in, which tells it from a value even when both have the same type.
 * Assignment works in place when both sides hold the same alternative and otherwise goes through
 * switchToValue or switchToError. The value() overloads check the flag through checkedValue, while
 * operator*, operator-> and error() read the union without checking.
 */
#pragma once
// The result of every fallible call: either a value of T (which may be void) or an error of E.
//
//   sarvik::expected<int, std::error_code> Parse(std::string_view text);
//   auto port = Parse("80");
//   if (!port) return sarvik::unexpected(port.error());
//   Use(*port);
//
// A plain value type: no locks, no allocation of its own. value() on an error throws
// bad_expected_access<E> carrying a copy of the error; error() may only be called on an error.

#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace sarvik {

template <typename E>
class unexpected {
public:
    // Excluding unexpected itself leaves copies and moves to the implicit constructors instead of
    // this template.
    template <typename G = E>
    requires(std::is_constructible_v<E, G&&> &&
             !std::is_same_v<std::remove_cvref_t<G>, unexpected>) constexpr explicit unexpected(G&& error)
        : m_error(std::forward<G>(error)) {}

    constexpr const E& error() const& noexcept { return m_error; }
    constexpr E& error() & noexcept { return m_error; }
    constexpr E&& error() && noexcept { return std::move(m_error); }

private:
    E m_error;
};

// The constructor's G says nothing about E, so this guide supplies it. It takes the argument by
// value, so a string literal gives unexpected<const char*>.
template <typename E>
unexpected(E) -> unexpected<E>;

template <typename E>
class bad_expected_access;

// The common base of all the error types' exceptions: catching it catches a failed value()
// whatever E is.
template <>
class bad_expected_access<void> : public std::exception {
public:
    const char* what() const noexcept override { return "bad_expected_access"; }
};

template <typename E>
class bad_expected_access : public bad_expected_access<void> {
public:
    explicit bad_expected_access(E error) : m_error(std::move(error)) {}
    const E& error() const& noexcept { return m_error; }
    E& error() & noexcept { return m_error; }

private:
    E m_error;
};

namespace detail {

// Void cannot be a union member, so an expected<void, E> holds this empty object as its value and
// shares the rest of the code.
struct void_value {};

template <typename T>
using expected_value_t = std::conditional_t<std::is_void_v<T>, void_value, T>;

}  // namespace detail

template <typename T, typename E>
class [[nodiscard]] expected {
    using value_storage = detail::expected_value_t<T>;
    // Which alternative gets copied is known only at run time, so both must be copyable: an
    // expected<std::unique_ptr<int>, E> can only be moved.
    static constexpr bool kCopyable = std::is_copy_constructible_v<value_storage> && std::is_copy_constructible_v<E>;

public:
    using value_type = T;
    using error_type = E;

    // The default state is a value, so a default-built expected<void, E> means success.
    expected() requires std::is_default_constructible_v<value_storage> : m_hasValue(true) {
        std::construct_at(&m_value);
    }

    // A T that accepts nearly anything, such as std::any, would otherwise let a non-const expected
    // match here better than the copy constructor.
    template <typename U = value_storage>
    requires(!std::is_void_v<T> && std::is_constructible_v<T, U&&> &&
             !std::is_same_v<std::remove_cvref_t<U>, expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>) expected(U&& value)
        : m_hasValue(true) {  // NOLINT: implicit by design, like a return value
        std::construct_at(&m_value, std::forward<U>(value));
    }

    // Implicit, so that a function can return unexpected directly. G need not be E: an
    // expected<int, std::string> accepts an unexpected<const char*>.
    template <typename G>
    requires std::is_constructible_v<E, G&&> expected(unexpected<G>&& error) : m_hasValue(false) {
        std::construct_at(&m_error, std::move(error).error());
    }

    template <typename G>
    requires std::is_constructible_v<E, const G&> expected(const unexpected<G>& error) : m_hasValue(false) {
        std::construct_at(&m_error, error.error());
    }

    template <typename... Args>
    explicit expected(std::in_place_t, Args&&... args) : m_hasValue(true) {
        std::construct_at(&m_value, std::forward<Args>(args)...);
    }

    expected(const expected& other) requires kCopyable : m_hasValue(other.m_hasValue) {
        if (m_hasValue)
            std::construct_at(&m_value, other.m_value);
        else
            std::construct_at(&m_error, other.m_error);
    }
    expected(const expected&) requires(!kCopyable) = delete;

    // The source keeps its flag and a moved-from object, which its own destructor still destroys.
    // The noexcept lets containers such as std::vector move elements when they grow.
    expected(expected&& other) noexcept(
        std::is_nothrow_move_constructible_v<value_storage>&& std::is_nothrow_move_constructible_v<E>)
        : m_hasValue(other.m_hasValue) {
        if (m_hasValue)
            std::construct_at(&m_value, std::move(other.m_value));
        else
            std::construct_at(&m_error, std::move(other.m_error));
    }

    ~expected() { destroy(); }

    expected& operator=(const expected& other) requires kCopyable {
        if (this != &other)
            assignFrom(other);
        return *this;
    }
    expected& operator=(const expected&) requires(!kCopyable) = delete;

    expected& operator=(expected&& other) {
        if (this != &other)
            assignFrom(std::move(other));
        return *this;
    }

    template <typename U = value_storage>
    requires(!std::is_void_v<T> && std::is_constructible_v<T, U&&> && std::is_assignable_v<value_storage&, U&&> &&
             !std::is_same_v<std::remove_cvref_t<U>, expected>) expected&
    operator=(U&& value) {
        if (m_hasValue)
            m_value = std::forward<U>(value);
        else
            switchToValue(std::forward<U>(value));
        return *this;
    }

    template <typename G>
    requires std::is_constructible_v<E, G&&> expected& operator=(unexpected<G>&& error) {
        // Only construction from G is required, not assignment, hence the E built first; if
        // building it throws, the old error is still in place.
        if (!m_hasValue) {
            m_error = E(std::move(error).error());
        } else {
            switchToError(std::move(error).error());
        }
        return *this;
    }

    template <typename G>
    requires std::is_constructible_v<E, const G&> expected& operator=(const unexpected<G>& error) {
        // Copies the error into an E before this object is touched, so a throwing copy changes
        // nothing.
        return *this = unexpected<E>(E(error.error()));
    }

    bool has_value() const noexcept { return m_hasValue; }
    explicit operator bool() const noexcept { return m_hasValue; }

    decltype(auto) value() & { return checkedValue(*this); }
    decltype(auto) value() const& { return checkedValue(*this); }
    // Returns a reference into this object, not a new T, so the result must be used before a
    // temporary expected is gone.
    decltype(auto) value() && { return checkedValue(std::move(*this)); }

    const E& error() const& noexcept { return m_error; }
    E& error() & noexcept { return m_error; }
    E&& error() && noexcept { return std::move(m_error); }

    // Moves the value out of a temporary, where the const overload below copies it. The fallback
    // is converted to T only when there is an error.
    template <typename U>
    requires(!std::is_void_v<T>) T value_or(U&& fallback) && {
        return m_hasValue ? std::move(m_value) : static_cast<T>(std::forward<U>(fallback));
    }
    template <typename U>
    requires(!std::is_void_v<T>) T value_or(U&& fallback)
    const& { return m_hasValue ? m_value : static_cast<T>(std::forward<U>(fallback)); }

    // The extra parameter U delays forming the reference type; written with T, the declaration
    // would not compile for void.
    template <typename U = T>
    requires(!std::is_void_v<U>) U& operator*() & noexcept { return m_value; }
    template <typename U = T>
    requires(!std::is_void_v<U>) const U& operator*() const& noexcept { return m_value; }
    template <typename U = T>
    requires(!std::is_void_v<U>) U && operator*() && noexcept { return std::move(m_value); }
    template <typename U = T>
    requires(!std::is_void_v<U>) U* operator->() noexcept { return &m_value; }
    template <typename U = T>
    requires(!std::is_void_v<U>) const U* operator->() const noexcept { return &m_value; }

private:
    // One body for the three value() overloads: Self carries the caller's constness and value
    // category to forwardValue, which picks the matching reference.
    template <typename Self>
    static decltype(auto) checkedValue(Self&& self) {
        if (!self.m_hasValue)
            throw bad_expected_access<E>(self.m_error);
        if constexpr (std::is_void_v<T>)
            return;
        else
            return std::forward<Self>(self).forwardValue();
    }
    value_storage& forwardValue() & { return m_value; }
    const value_storage& forwardValue() const& { return m_value; }
    value_storage&& forwardValue() && { return std::move(m_value); }

    // Leaves neither alternative alive while the flag stays as it was, so only the destructor may
    // call it.
    void destroy() noexcept {
        if (m_hasValue)
            std::destroy_at(&m_value);
        else
            std::destroy_at(&m_error);
    }

    // Switching the live alternative saves the old content first and puts it back when building
    // the new one throws, so the object never ends up holding neither.
    template <typename... Args>
    void switchToValue(Args&&... args) {
        E saved(std::move(m_error));
        std::destroy_at(&m_error);
        try {
            std::construct_at(&m_value, std::forward<Args>(args)...);
        } catch (...) {
            std::construct_at(&m_error, std::move(saved));
            throw;
        }
        // Set last, so that after a throw the flag still names the error that was put back.
        m_hasValue = true;
    }

    template <typename... Args>
    void switchToError(Args&&... args) {
        value_storage saved(std::move(m_value));
        std::destroy_at(&m_value);
        try {
            std::construct_at(&m_error, std::forward<Args>(args)...);
        } catch (...) {
            std::construct_at(&m_value, std::move(saved));
            throw;
        }
        m_hasValue = false;
    }

    template <typename Other>
    void assignFrom(Other&& other) {
        // The two flags give four cases: a 5 assigned from another 5 stays in place, a 5 assigned
        // from an error goes to switchToError, and an error assigned from a value goes to
        // switchToValue. Members are moved only when the other side is an rvalue.
        if (m_hasValue && other.m_hasValue)
            m_value = std::forward<Other>(other).m_value;
        else if (!m_hasValue && !other.m_hasValue)
            m_error = std::forward<Other>(other).m_error;
        else if (m_hasValue)
            switchToError(std::forward<Other>(other).m_error);
        else
            switchToValue(std::forward<Other>(other).m_value);
    }

    bool m_hasValue;
    // The compiler neither builds nor destroys union members like these by itself, hence the
    // construct_at and destroy_at calls throughout.
    union {
        value_storage m_value;
        E m_error;
    };
};

}  // namespace sarvik
