#pragma once
// The work half of a task executor: contexts whose function runs once per submission, with the
// submission's two owned blocks. Components use it through WorkTask (WorkTask.h), never
// directly.

#include <functional>
#include <memory>
#include <utility>

namespace sarvik::task {

class WorkTaskExecutor;

// What a WorkTask handle refers to: owned by its executor, reached through this pointer.
struct WorkTaskContext {
    WorkTaskExecutor* executor = nullptr;
};

// An owned block of a submission, freed by its own deleter after the call.
using WorkBlock = std::unique_ptr<void, void (*)(void*)>;

inline WorkBlock EmptyWorkBlock() {
    return WorkBlock(nullptr, [](void*) {});
}

class WorkTaskExecutor {
public:
    virtual ~WorkTaskExecutor() = default;

    // The function gets the pointers of a submission's first and second blocks.
    virtual std::shared_ptr<WorkTaskContext> CreateWorkTaskContext(std::function<void(void*, void*)> function) = 0;
    // One asynchronous call of the function; the blocks are destroyed after it, second first.
    virtual void SubmitWorkTask(WorkTaskContext* context, WorkBlock first, WorkBlock second) = 0;
    // Returns when every submission made so far has run. Not from the task's own call.
    virtual void SyncWorkTask(WorkTaskContext* context) = 0;
    // Runs every pending submission, then closes the task. From inside one of the task's own
    // calls it waits only for the others; the current call finishes the close.
    virtual void SyncCloseWorkTask(WorkTaskContext* context) = 0;
    // As SubmitWorkTask, for a call that only finishes what is done already (completions): it
    // may wait for a thread that comes by anyway instead of waking one. An executor without such
    // a kind of call submits it as any other.
    virtual void SubmitUnhurriedWorkTask(WorkTaskContext* context, WorkBlock first, WorkBlock second) {
        SubmitWorkTask(context, std::move(first), std::move(second));
    }
};

}  // namespace sarvik::task
