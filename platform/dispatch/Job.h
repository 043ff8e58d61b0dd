#pragma once
// One unit of work for the pool and the queues, made with one allocation: the callable lives in
// the node that also links it into a list, so neither a submission nor the list that holds it
// allocates anything else.
//
//   JobPtr job = makeJob([state] { state->run(); });
//   JobList waiting;
//   waiting.pushBack(std::move(job));
//   JobPtr next = waiting.popFront();
//   next->run();
//
// A list owns its jobs and destroys what it still holds. Lists are not thread safe: the owner's
// lock guards them.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform::dispatch {

// How soon a submission needs a thread of its own (WorkerPool::submit).
enum class Urgency {
    Normal,
    // Work that only finishes what is done already, such as completions: it runs on a worker that
    // comes by anyway and wakes none while the pool is awake (WorkerPool.h).
    Unhurried,
};

class Job {
public:
    virtual ~Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    virtual void run() = 0;

protected:
    Job() = default;

private:
    friend class JobList;
    Job* next_ = nullptr;
};

using JobPtr = std::unique_ptr<Job>;

template <typename Work>
class FunctionJob final : public Job {
public:
    template <typename Given>
    explicit FunctionJob(Given&& work) : work_(std::forward<Given>(work)) {}
    void run() override { work_(); }

private:
    Work work_;
};

template <typename Work>
JobPtr makeJob(Work&& work) {
    return std::make_unique<FunctionJob<std::decay_t<Work>>>(std::forward<Work>(work));
}

// A first-in first-out list of jobs, linked through the jobs themselves.
class JobList {
public:
    JobList() = default;
    JobList(JobList&& other) noexcept { *this = std::move(other); }
    JobList& operator=(JobList&& other) noexcept {
        if (this != &other) {
            clear();
            head_ = std::exchange(other.head_, nullptr);
            tail_ = std::exchange(other.tail_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~JobList() { clear(); }

    bool empty() const { return head_ == nullptr; }
    std::size_t size() const { return size_; }

    void pushBack(JobPtr job) {
        Job* node = job.release();
        node->next_ = nullptr;
        if (tail_ == nullptr) {
            head_ = node;
        } else {
            tail_->next_ = node;
        }
        tail_ = node;
        ++size_;
    }

    JobPtr popFront() {
        if (head_ == nullptr)
            return nullptr;
        Job* node = head_;
        head_ = node->next_;
        if (head_ == nullptr)
            tail_ = nullptr;
        node->next_ = nullptr;
        --size_;
        return JobPtr(node);
    }

    // Moves up to `count` jobs from the front of `from` to the back of this list, in order.
    void takeFront(JobList& from, std::size_t count) {
        for (; count != 0 && !from.empty(); --count)
            pushBack(from.popFront());
    }

    // Puts every job of `from` before this list's own, in order.
    void spliceFront(JobList& from) {
        if (from.empty())
            return;
        from.tail_->next_ = head_;
        if (tail_ == nullptr)
            tail_ = from.tail_;
        head_ = from.head_;
        size_ += from.size_;
        from.head_ = from.tail_ = nullptr;
        from.size_ = 0;
    }

    // Puts every job of `from` after this list's own, in order.
    void spliceBack(JobList& from) {
        if (from.empty())
            return;
        if (tail_ == nullptr) {
            head_ = from.head_;
        } else {
            tail_->next_ = from.head_;
        }
        tail_ = from.tail_;
        size_ += from.size_;
        from.head_ = from.tail_ = nullptr;
        from.size_ = 0;
    }

    void clear() {
        while (JobPtr job = popFront()) {
        }
    }

private:
    Job* head_ = nullptr;
    Job* tail_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace platform::dispatch
