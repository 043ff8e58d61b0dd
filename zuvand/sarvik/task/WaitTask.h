#pragma once
// Move-only handle of a callback on a caller-made dispatch source (a socket's read or write
// source): each Start delivers at most one callback, after which the task is stopped until the
// next Start.
//
//   auto source = platform::dispatch::DescriptorSource::createRead(fd, executor->GetWaitTaskDispatchQueue());
//   m_readable = CreateWaitTask(executor, std::move(source), [weak = weak_from_this()] {
//       if (auto self = weak.lock()) self->OnReadable();  // may call m_readable.Start() again
//   });
//   m_readable.Start();
//
// The handle refers to its executor's context weakly: every operation does nothing once the
// task was closed or its executor destroyed. Closing (Reset, move assignment, destruction)
// cancels the source and waits for a running callback, except when made from that callback or
// from another item of its serial queue (where none can be running);
// the source has left the reactor when it returns, so the owner may close the descriptor.
// One owner at a time; operations may come from any thread. Sync() must not be called from
// the task's callback.

#include <functional>
#include <memory>

#include "platform/dispatch/Source.h"
#include "sarvik/task/WaitTaskExecutor.h"

namespace sarvik::task {

class WaitTask {
public:
    WaitTask() noexcept = default;
    explicit WaitTask(std::weak_ptr<WaitTaskContext> context) noexcept : m_context(std::move(context)) {}
    WaitTask(WaitTask&& other) noexcept = default;
    WaitTask& operator=(WaitTask&& other) noexcept;
    WaitTask(const WaitTask&) = delete;
    WaitTask& operator=(const WaitTask&) = delete;
    ~WaitTask() { Reset(); }

    void Start();
    void Stop();
    void Sync();
    void Reset();
    explicit operator bool() const noexcept { return !m_context.expired(); }

private:
    std::weak_ptr<WaitTaskContext> m_context;
};

// A stopped task over the source, which must have been made on the executor's
// GetWaitTaskDispatchQueue(); the task takes it over. Empty when the source is null.
WaitTask CreateWaitTask(const std::shared_ptr<WaitTaskExecutor>& executor,
                        std::shared_ptr<platform::dispatch::Source> source, std::function<void()> callback);

}  // namespace sarvik::task
