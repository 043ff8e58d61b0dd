#pragma once
// Copies of the process records a source hands its C callback, for tests to wait on and read.
//
//   EventCollector::reset();
//   source.startListening(&EventCollector::collect);
//   ASSERT_TRUE(EventCollector::waitFor(2));
//   EXPECT_EQ(EventCollector::events()[0].path, "/bin/sh");

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"

namespace macosnative::testing {

struct CopiedEvent {
    std::uint32_t eventType, auditType, pid, ppid, uid, ruid, sid, exitStatus, argc;
    std::optional<std::string> path, user, publisher, shortVersion;
    std::vector<std::optional<std::string>> argv;
};

class EventCollector {
public:
    static void reset();
    static void collect(const process_event_t* event);
    static std::vector<CopiedEvent> events();
    // Whether at least `count` records arrived within the tests' patience.
    static bool waitFor(std::size_t count);
    // Whether a record that `matches` arrived within the tests' patience.
    static bool waitForMatch(const std::function<bool(const CopiedEvent&)>& matches);
};

}  // namespace macosnative::testing
