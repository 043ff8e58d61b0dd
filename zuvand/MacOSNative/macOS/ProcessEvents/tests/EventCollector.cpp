#include "EventCollector.h"

#include <mutex>

#include "testing/Eventually.h"

namespace macosnative::testing {
namespace {

std::mutex lock;
std::vector<CopiedEvent> copied;

std::optional<std::string> copy(const char* text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

void EventCollector::reset() {
    std::lock_guard guard(lock);
    copied.clear();
}

void EventCollector::collect(const process_event_t* event) {
    CopiedEvent e{event->eventType,
                  event->auditType,
                  event->pid,
                  event->ppid,
                  event->uid,
                  event->ruid,
                  event->sid,
                  event->exitStatus,
                  event->argc,
                  copy(event->path),
                  copy(event->user),
                  copy(event->publisher),
                  copy(event->shortVersion),
                  {}};
    for (std::uint32_t i = 0; i < event->argc; ++i) {
        e.argv.push_back(copy(event->argv[i]));
    }
    std::lock_guard guard(lock);
    copied.push_back(std::move(e));
}

std::vector<CopiedEvent> EventCollector::events() {
    std::lock_guard guard(lock);
    return copied;
}

bool EventCollector::waitFor(std::size_t count) {
    return zv::testing::Eventually([count] { return events().size() >= count; });
}

bool EventCollector::waitForMatch(const std::function<bool(const CopiedEvent&)>& matches) {
    return zv::testing::Eventually([&] {
        for (const auto& event : events()) {
            if (matches(event)) {
                return true;
            }
        }
        return false;
    });
}

}  // namespace macosnative::testing
