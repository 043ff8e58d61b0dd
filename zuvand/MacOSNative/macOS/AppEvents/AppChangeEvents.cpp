/*
 * Turns the generator's changes into C records for the host. Each tick asks for the changes since
 * the last scan, fills one record per change on the stack and passes its address to the callback,
 * so the record is valid only during that call.
 */
#include "MacOSNative/macOS/AppEvents/AppChangeEvents.h"

#include <algorithm>
#include <cstring>

#include "MacOSNative/macOS/Common/CRecordStrings.h"

namespace macosnative {
namespace {

// A missing property becomes an empty text, so an incomplete application is still reported.
std::string Property(const AppInfo& app, const char* key) {
    const auto found = app.properties.find(key);
    return found == app.properties.end() ? std::string() : found->second;
}

}  // namespace

AppChangeEvents::AppChangeEvents(std::shared_ptr<AppChangeEventGenerator> eventGenerator, std::int64_t interval,
                                 std::shared_ptr<platform::clock::Clock> clock)
    // The first scan runs at once.
    : PeriodicListening(platform::dispatch::makeSerialQueue("appChangeEventsQueue"), std::move(clock),
                        {TimerSchedule{std::chrono::nanoseconds(0), TimerSchedule::period(interval)}}),
      m_eventGenerator(std::move(eventGenerator)) {}

void AppChangeEvents::tick() {
    const auto changes = m_eventGenerator ? m_eventGenerator->genAppChangeEvents() : std::nullopt;
    if (!changes) {
        return;
    }
    for (const auto& change : *changes) {
        app_change_event_t event;
        makeCAppChangeEvent(event, change);
        // The generator has already remembered the new list by now, so a change met while no
        // callback is set is dropped and does not come up again at the next tick.
        if (const auto deliver = callback()) {
            deliver(&event);
        }
    }
}

void AppChangeEvents::makeCAppChangeEvent(app_change_event_t& event, const AppChange& change) {
    // Clears the whole record first, so no stray stack bytes reach the host.
    std::memset(&event, 0, sizeof event);
    event.method = static_cast<app_change_method_t>(change.first);
    const AppInfo& app = *change.second;
    const std::string path = Property(app, "app_path");
    // The name is the last part of the path: "/Applications/Foo.app" has its last slash at index
    // 13 and gives "Foo.app". A path without a slash is used whole.
    const std::size_t slash = path.find_last_of('/');
    copyCString(path, event.path, sizeof event.path);
    copyCString(slash == std::string::npos ? path : path.substr(slash + 1), event.name, sizeof event.name);
    copyCString(Property(app, "bundle_version"), event.version, sizeof event.version);
    copyCString(Property(app, "bundle_short_version"), event.short_version, sizeof event.short_version);
    copyCString(Property(app, "copyright"), event.copy_right, sizeof event.copy_right);
}

}  // namespace macosnative
