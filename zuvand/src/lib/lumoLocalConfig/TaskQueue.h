#pragma once
// Hands values to one handler asynchronously, in the order they were added, never on two
// threads at once, and without holding the queue's lock while the handler runs (so the handler
// may add values itself; they are taken by the next pass).
//
//   telemetry::TaskQueue<LumoMode> queue([](LumoMode mode) { signal.Emit(mode); }, nullptr);
//   queue.AddTask(LumoMode::UEM);            // the handler runs on the default executor
//
// AddTask may be called from any thread. The destructor waits for a delivery under way and
// prevents further ones; values still pending then are dropped.

#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "sarvik/task/TaskExecutor.h"
#include "sarvik/task/WorkTask.h"
#include "src/lib/tlmTask/TlmTask.h"

namespace telemetry {

template <typename T>
class TaskQueue {
public:
    // An empty executor means the default one.
    TaskQueue(std::function<void(T)> handler, std::shared_ptr<sarvik::task::TaskExecutor> executor)
        : m_handler(std::move(handler)), m_executor(executor ? std::move(executor) : TlmTask::GetExecutor()) {
        // The task never outlives the queue: the destructor closes it before the members go.
        m_workTask = sarvik::task::CreateWorkTask<void()>(m_executor, [this] { ProcessQueue(); });
    }
    virtual ~TaskQueue() { m_workTask.Reset(); }
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    void AddTask(T value) {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(value));
        if (!m_processing)
            m_workTask.Submit();
    }

    void ProcessQueue() {
        std::unique_lock lock(m_mutex);
        if (m_processing)
            return;
        m_processing = true;
        while (!m_pending.empty()) {
            std::list<T> batch = std::move(m_pending);
            m_pending.clear();
            lock.unlock();
            for (auto& value : batch)
                m_handler(std::move(value));
            lock.lock();
        }
        m_processing = false;
    }

private:
    std::mutex m_mutex;
    bool m_processing = false;
    std::list<T> m_pending;
    std::function<void(T)> m_handler;
    sarvik::task::WorkTask<void()> m_workTask;
    std::shared_ptr<sarvik::task::TaskExecutor> m_executor;
};

}  // namespace telemetry
