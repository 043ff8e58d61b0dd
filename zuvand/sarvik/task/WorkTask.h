#pragma once
// Move-only handle of a function run asynchronously once per Submit, with typed arguments.
//
//   m_dispatch = CreateWorkTask<void(std::shared_ptr<ZqIpclibStream>)>(
//       executor, [](std::shared_ptr<ZqIpclibStream> stream) { stream->dispatch(); });
//   m_dispatch.Submit(shared_from_this());  // keeps the stream alive until the call ran
//
// Arguments are moved into one heap tuple per submission (none for a function without
// arguments) and moved out into the call. On a concurrent queue calls of one task may overlap,
// so a function that touches shared state locks it itself. The handle refers to its executor's
// context weakly: Submit on a closed task, or after the executor was destroyed, drops the
// arguments at once. Closing (Reset, move assignment, destruction) runs every submission made
// before it; from inside one of the task's own calls it waits only for the other calls. On a
// serial queue, a close made from one of the queue's items cannot wait for the calls queued
// behind it: they are dropped instead, their arguments destroyed, and none runs after the close.
// One owner at a time; operations may come from any thread. Sync() must not be called from
// the task's own call.

#include <functional>
#include <future>
#include <memory>
#include <tuple>
#include <utility>

#include "sarvik/task/WorkTaskExecutor.h"

namespace sarvik::task {

template <typename Signature>
class WorkTask;

template <typename... Args>
class WorkTask<void(Args...)> {
public:
    using ArgumentTuple = std::tuple<std::decay_t<Args>...>;

    WorkTask() noexcept = default;
    explicit WorkTask(std::weak_ptr<WorkTaskContext> context) noexcept : m_context(std::move(context)) {}
    WorkTask(WorkTask&& other) noexcept = default;
    WorkTask& operator=(WorkTask&& other) noexcept {
        if (this != &other) {
            Reset();
            m_context = std::move(other.m_context);
            other.m_context.reset();
        }
        return *this;
    }
    WorkTask(const WorkTask&) = delete;
    WorkTask& operator=(const WorkTask&) = delete;
    ~WorkTask() { Reset(); }

    void Submit(Args... args) {
        auto context = m_context.lock();
        if (!context)
            return;
        context->executor->SubmitWorkTask(context.get(), EmptyWorkBlock(), MakeArgStorage(std::move(args)...));
    }

    // As Submit, for a call that only finishes what is done already (completions, a pass that
    // may find nothing new): it runs on a thread that comes by anyway while the executor's
    // threads are busy, and gets one of its own soon otherwise (platform/dispatch/internal/WorkerPool.h).
    void SubmitUnhurried(Args... args) {
        auto context = m_context.lock();
        if (!context)
            return;
        context->executor->SubmitUnhurriedWorkTask(context.get(), EmptyWorkBlock(), MakeArgStorage(std::move(args)...));
    }

    void Sync() {
        if (auto context = m_context.lock())
            context->executor->SyncWorkTask(context.get());
    }

    void Reset() {
        if (auto context = m_context.lock())
            context->executor->SyncCloseWorkTask(context.get());
        m_context.reset();
    }

    // The argument block of one submission: the arguments moved into a heap tuple.
    template <typename... Given>
    static WorkBlock MakeArgStorage(Given&&... args) {
        if constexpr (sizeof...(Args) == 0) {
            return EmptyWorkBlock();
        } else {
            auto tuple = std::make_unique<ArgumentTuple>(std::forward<Given>(args)...);
            return WorkBlock(tuple.release(), &DestroyArguments);
        }
    }

    // What the executor calls: the user function applied to the moved-out arguments, then the
    // completion promise, if any, fulfilled.
    static std::function<void(void*, void*)> Wrap(std::function<void(Args...)> function) {
        return [function = std::move(function)](void* completion, void* arguments) {
            if constexpr (sizeof...(Args) == 0) {
                function();
            } else {
                std::apply([&](auto&... values) { function(std::move(values)...); },
                           *static_cast<ArgumentTuple*>(arguments));
            }
            if (completion != nullptr)
                static_cast<std::promise<void>*>(completion)->set_value();
        };
    }

private:
    static void DestroyArguments(void* arguments) {
        std::unique_ptr<ArgumentTuple> owned(static_cast<ArgumentTuple*>(arguments));
    }

    std::weak_ptr<WorkTaskContext> m_context;
};

template <typename Signature>
WorkTask<Signature> CreateWorkTask(const std::shared_ptr<WorkTaskExecutor>& executor,
                                   std::function<Signature> function) {
    if (!executor)
        return WorkTask<Signature>();
    return WorkTask<Signature>(executor->CreateWorkTaskContext(WorkTask<Signature>::Wrap(std::move(function))));
}

}  // namespace sarvik::task
