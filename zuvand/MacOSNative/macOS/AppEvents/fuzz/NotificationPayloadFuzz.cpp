// Posted notification messages from any bytes, through the center's decoder and the
// unresponsive-application source's handling of what it decodes: nothing crashes, a logged
// payload stays within the cap, and each event dictionary becomes a record exactly when its
// required keys are there and "pid" and "duration" read as numbers in range, with every text of
// the record present.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "MacOSNative/macOS/AppEvents/AppUnresponsiveEvents.h"
#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "platform/dispatch/Sync.h"
#include "platform/notify/NotificationMessage.h"
#include "testing/fuzz/FuzzCheck.h"

namespace {

using macosnative::AppUnresponsiveEvents;

constexpr std::string_view kInvalid = "Received invalid notification userInfo ";

void CheckLogLine(std::uint32_t, const char*, const char* message) {
    const std::string_view line = message;
    if (line.starts_with(kInvalid)) {
        ZV_FUZZ_CHECK(line.size() <= kInvalid.size() + AppUnresponsiveEvents::kMaxLoggedDump + 3,
                      "an invalid payload logged past the cap");
    }
}

// Digits only after at most one leading '+', and within the type's range.
template <typename Number>
bool ReadsAs(const std::string& text) {
    const std::string_view digits = std::string_view(text).substr(text.starts_with('+') ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    Number value = 0;
    return std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc();
}

void CheckEvent(const std::map<std::string, std::string>& values) {
    const auto has = [&](const char* key) { return values.contains(key); };
    const bool valid = has("pid") && ReadsAs<std::uint32_t>(values.at("pid")) && has("duration") &&
                       ReadsAs<std::uint64_t>(values.at("duration")) && has("application") && has("user") &&
                       has("appPath");
    app_unresponsive_event_t event;
    const bool made = AppUnresponsiveEvents::makeAppUnresponsiveEvent(event, values);
    ZV_FUZZ_CHECK(made == valid, "an event taken or refused against the rules of its keys");
    if (!made) {
        ZV_FUZZ_CHECK(!event.application && !event.appPath && !event.user && !event.version && !event.publisher,
                      "a refused event holds texts");
        return;
    }
    for (char* text : {event.application, event.appPath, event.user, event.version, event.publisher}) {
        ZV_FUZZ_CHECK(text != nullptr, "a record text is null");
        std::free(text);
    }
}

// The source with nothing at real paths: no login log, no password database, no socket.
std::shared_ptr<AppUnresponsiveEvents> Source(const std::shared_ptr<platform::dispatch::Queue>& target) {
    macosnative::AppUnresponsivePaths paths;
    paths.launchctl = "/nonexistent/launchctl";
    paths.loginLog = "/nonexistent/wtmp";
    paths.passwordFile = "/nonexistent/passwd";
    paths.notificationSocket = "/nonexistent/notifications";
    return std::make_shared<AppUnresponsiveEvents>(paths, target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto target = platform::dispatch::makeSerialQueue("fuzz target");
    static const auto source = Source(target);
    macosnative::Logger::shared().registerLogsWithCollector(&CheckLogLine);

    const auto notification =
        platform::notify::decodeNotificationMessage(std::string_view(reinterpret_cast<const char*>(data), size), 0);
    if (!notification) {
        return 0;
    }
    source->handleUnresponsiveNotification(*notification);
    ZV_FUZZ_CHECK(!platform::dispatch::syncOn(*target, [] {}), "the target queue did not run");

    const auto* info = notification->userInfo ? notification->userInfo->dictionary() : nullptr;
    const auto* list = info ? info->find("events") : nullptr;
    if (!list || !list->array()) {
        return 0;
    }
    for (const auto& item : *list->array()) {
        const auto* entry = item.dictionary();
        if (!entry) {
            continue;
        }
        std::map<std::string, std::string> values;
        for (const auto& [key, value] : entry->entries()) {
            if (value.text()) {
                values[key] = *value.text();
            }
        }
        CheckEvent(values);
    }
    return 0;
}
