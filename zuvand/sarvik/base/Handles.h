#pragma once
// Owners of the POSIX handles the base library and its users hold: descriptors, iconv
// descriptors and malloc'd memory.
//
//   sarvik::unique_fd fd(::open(path, O_RDONLY));     // closed with close(), invalid -1
//   sarvik::shared_fd socket(std::move(fd));           // shared by a link and its handshake

#include <iconv.h>
#include <unistd.h>
#include <cstdlib>

#include "sarvik/base/SharedAny.h"
#include "sarvik/base/UniqueAny.h"

namespace sarvik {

template <typename H, auto closeFn, typename InvalidT, InvalidT invalidValue>
using unique_handle =
    unique_any_t<unique_storage<unique_storage_policy<H, decltype(closeFn), closeFn, InvalidT, invalidValue>>>;

template <typename UniqueAny>
using shared_handle = shared_any_t<detail::shared_storage<UniqueAny>>;

// A descriptor of 0 is valid: only -1 means "no descriptor".
using unique_fd = unique_handle<int, &::close, int, -1>;
using shared_fd = shared_handle<unique_fd>;

using unique_iconv = unique_handle<iconv_t, &::iconv_close, long, -1>;

using unique_malloc_chars = unique_handle<char*, &::free, std::nullptr_t, nullptr>;
using unique_malloc_pointers = unique_handle<const void**, &::free, std::nullptr_t, nullptr>;

}  // namespace sarvik
