#pragma once
// A callback that calls a member function of an object it holds only weakly, and does nothing
// once the object is gone: the form every asynchronous callback of the telemetry code takes.
//
//   stream->accept(flags, telemetry::WeakCall(weak_from_this(), &Server::OnMessage));

#include <memory>
#include <utility>

namespace telemetry {

template <typename Object, typename Method>
auto WeakCall(std::weak_ptr<Object> weak, Method method) {
    return [weak = std::move(weak), method](auto&&... args) {
        if (const auto object = weak.lock()) {
            ((*object).*method)(std::forward<decltype(args)>(args)...);
        }
    };
}

}  // namespace telemetry
