#include "MacOSNative/macOS/AppEvents/AppChangeEvents.h"

#include <algorithm>
#include <cstring>

#include "MacOSNative/macOS/Common/CRecordStrings.h"

namespace macosnative {
namespace {

std::string Property(const AppInfo& app, const char* key) {
    const auto found = app.properties.find(key);
    return found == app.properties.end() ? std::string() : found->second;
}

}  // namespace

AppChangeEvents::AppChangeEvents(std::shared_ptr<AppChangeEventGenerator> eventGenerator, std::int64_t interval,
                                 std::shared_ptr<platform::clock::Clock> clock)
    : interval_(interval),
      eventGenerator_(std::move(eventGenerator)),
      clock_(std::move(clock)),
      execQueue_(platform::dispatch::makeSerialQueue("appChangeEventsQueue")) {}

AppChangeEvents::~AppChangeEvents() {
    if (timer_) {
        timer_->cancel();
    }
}

void AppChangeEvents::startListening(appChangeEventCallback callback) {
    execQueue_->async([weak = weak_from_this(), callback] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        self->appChangeEventHandler_ = callback;
        if (self->timer_) {
            self->timer_->cancel();
        }
        self->timer_ = self->clock_->makeTimer(self->execQueue_, [weak] {
            if (const auto source = weak.lock()) {
                source->tick();
            }
        });
        const auto period = std::chrono::seconds(std::max<std::int64_t>(self->interval_, 1));
        self->timer_->schedule(std::chrono::nanoseconds(0), period);
    });
}

void AppChangeEvents::stopListening() {
    execQueue_->async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        if (self->timer_) {
            self->timer_->cancel();
            self->timer_.reset();
        }
        self->appChangeEventHandler_ = nullptr;
    });
}

void AppChangeEvents::tick() {
    const auto changes = eventGenerator_ ? eventGenerator_->genAppChangeEvents() : std::nullopt;
    if (!changes) {
        return;
    }
    for (const auto& change : *changes) {
        app_change_event_t event;
        makeCAppChangeEvent(event, change);
        if (appChangeEventHandler_) {
            appChangeEventHandler_(&event);
        }
    }
}

void AppChangeEvents::makeCAppChangeEvent(app_change_event_t& event, const AppChange& change) {
    std::memset(&event, 0, sizeof event);
    event.method = static_cast<app_change_method_t>(change.first);
    const AppInfo& app = *change.second;
    const std::string path = Property(app, "app_path");
    const std::size_t slash = path.find_last_of('/');
    copyCString(path, event.path, sizeof event.path);
    copyCString(slash == std::string::npos ? path : path.substr(slash + 1), event.name, sizeof event.name);
    copyCString(Property(app, "bundle_version"), event.version, sizeof event.version);
    copyCString(Property(app, "bundle_short_version"), event.short_version, sizeof event.short_version);
    copyCString(Property(app, "copyright"), event.copy_right, sizeof event.copy_right);
}

}  // namespace macosnative
