#pragma once
// Move-only owner of one operating-system or library handle, closed by its policy's function.
//
//   using unique_fd = unique_any_t<unique_storage<
//       unique_storage_policy<int, decltype(&::close), &::close, int, -1>>>;
//   unique_fd fd(::open(path, O_RDONLY));
//   if (!fd) return unexpected(std::error_code(errno, std::system_category()));
//   ::read(fd.get(), buffer, size);   // closed when fd goes out of scope
//
// A handle is valid when it differs from the policy's invalid value. Close results are ignored
// and closing never throws. Not thread-safe: one owner, one thread at a time.

#include <cstddef>
#include <type_traits>
#include <utility>

namespace sarvik {

// Stateless description of a handle kind: its type, how to close one, and its invalid value.
// The invalid value may be given in another type than the handle (an integer for a pointer-like
// handle such as iconv_t, whose invalid value is the all-ones descriptor compared as a long).
template <typename H, typename CloseFn, CloseFn closeFn, typename InvalidT, InvalidT invalidValue>
struct unique_storage_policy {
    using handle_type = H;

    static H invalid() noexcept {
        if constexpr (std::is_pointer_v<H> && std::is_integral_v<InvalidT>)
            return reinterpret_cast<H>(invalidValue);
        else
            return static_cast<H>(invalidValue);
    }

    static bool isValid(H handle) noexcept {
        if constexpr (std::is_pointer_v<H> && std::is_integral_v<InvalidT>)
            return reinterpret_cast<InvalidT>(handle) != invalidValue;
        else
            return handle != invalid();
    }

    static void close(H handle) noexcept { static_cast<void>(closeFn(handle)); }
};

// Holds the handle itself: one word, nothing else.
template <typename Policy>
class unique_storage {
public:
    using policy = Policy;
    using handle_type = typename Policy::handle_type;

    unique_storage() noexcept : m_handle(Policy::invalid()) {}
    explicit unique_storage(handle_type handle) noexcept : m_handle(handle) {}
    unique_storage(const unique_storage&) = delete;
    unique_storage& operator=(const unique_storage&) = delete;
    ~unique_storage() { reset(); }

    handle_type get() const noexcept { return m_handle; }
    explicit operator bool() const noexcept { return Policy::isValid(m_handle); }

    void reset(handle_type handle = Policy::invalid()) noexcept {
        if (Policy::isValid(m_handle))
            Policy::close(m_handle);
        m_handle = handle;
    }

    [[nodiscard]] handle_type release() noexcept { return std::exchange(m_handle, Policy::invalid()); }

    // For C functions that return a new handle through an out-parameter.
    handle_type* put() noexcept {
        reset();
        return &m_handle;
    }

private:
    handle_type m_handle;
};

template <typename Storage>
class unique_any_t : public Storage {
public:
    using handle_type = typename Storage::handle_type;

    unique_any_t() noexcept = default;
    explicit unique_any_t(handle_type handle) noexcept : Storage(handle) {}
    unique_any_t(unique_any_t&& other) noexcept : Storage(other.release()) {}
    unique_any_t& operator=(unique_any_t&& other) noexcept {
        if (this != &other)
            this->reset(other.release());
        return *this;
    }

    friend bool operator==(const unique_any_t& owner, std::nullptr_t) noexcept { return !static_cast<bool>(owner); }
};

}  // namespace sarvik
