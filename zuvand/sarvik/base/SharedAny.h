#pragma once
// Shared ownership of one handle: copies share it, the last copy to go closes it.
//
//   sarvik::shared_fd socket(sarvik::unique_fd(::socket(AF_UNIX, SOCK_STREAM, 0)));
//   link.setSocket(socket);             // both hold the descriptor now
//   ::send(socket.get(), data, size, 0);
//
// Copies may live on different threads (the count is std::shared_ptr's); the handle itself is
// not synchronised.

#include <memory>
#include <utility>

namespace sarvik {

namespace detail {

template <typename UniqueAny>
struct shared_storage {
    using unique_type = UniqueAny;
};

}  // namespace detail

template <typename Storage>
class shared_any_t {
public:
    using unique_type = typename Storage::unique_type;
    using handle_type = typename unique_type::handle_type;

    shared_any_t() = default;
    explicit shared_any_t(unique_type&& owner) : m_owner(std::make_shared<unique_type>(std::move(owner))) {}
    explicit shared_any_t(handle_type handle) : shared_any_t(unique_type(handle)) {}

    handle_type get() const noexcept { return m_owner ? m_owner->get() : unique_type::policy::invalid(); }
    explicit operator bool() const noexcept { return m_owner && static_cast<bool>(*m_owner); }

    // Drops this share; the handle is closed when it was the last one.
    void reset() noexcept { m_owner.reset(); }

    long use_count() const noexcept { return m_owner.use_count(); }

    friend bool operator==(const shared_any_t& owner, std::nullptr_t) noexcept { return !static_cast<bool>(owner); }

private:
    std::shared_ptr<unique_type> m_owner;
};

}  // namespace sarvik
