#include "sarvik/log/ComponentLogger.h"

#include <deque>
#include <mutex>

namespace sarvik::log {
namespace {

// Kept in a union whose destructor does nothing, so the exit handlers never destroy the loggers.
// A deque keeps the address of every element it already holds.
union ComponentLoggers {
    struct Members {
        std::mutex mutex;
        std::deque<std::shared_ptr<Logger>> loggers;
    } members;

    ComponentLoggers() : members() {}
    ~ComponentLoggers() {}
};

ComponentLoggers::Members& Loggers() {
    static ComponentLoggers loggers;
    return loggers.members;
}

}  // namespace

const std::shared_ptr<Logger>& CreateComponentLogger(std::string name) {
    auto& loggers = Loggers();
    auto logger = CreateLogger(std::move(name), {});
    std::lock_guard lock(loggers.mutex);
    return loggers.loggers.emplace_back(std::move(logger));
}

}  // namespace sarvik::log
