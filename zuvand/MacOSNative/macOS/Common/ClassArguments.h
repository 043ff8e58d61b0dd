#pragma once
// What a host hands a registered class to create it: its collaborators (other registered
// objects, by role), the C callbacks a class takes at creation (by role, each of its exact
// function pointer type), and its settings (texts, numbers, lists of texts), all by name.
//
//   ClassArguments arguments;
//   arguments.objects["commandRunner"] = runner;
//   arguments.callbacks["eventCallback"] = &onConsumers;   // an eventCallback
//   arguments.numbers["interval"] = 60;
//   auto profiler = ClassRegistry::shared().create("SystemProfiler", arguments, &error);
//
// Factories read them with the typed getters, which answer null (and say why in `missing`) for
// a name that is absent or of another kind; every class takes its callbacks in the one form of
// `callbacks`, and makes nothing for one of another type or form. An interval setting goes
// through intervalSeconds, the module's one rule. A class whose behaviour depends on time takes
// `clock` (a test's ManualClock), the system's when it is null. A plain value; not for
// concurrent change.

#include <any>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "MacOSNative/macOS/Common/ListeningTimer.h"
#include "MacOSNative/macOS/Common/NativeObject.h"
#include "platform/clock/Clock.h"

namespace macosnative {

struct ClassArguments {
    std::map<std::string, std::shared_ptr<NativeObject>> objects;
    std::map<std::string, std::any> callbacks;
    std::map<std::string, std::string> texts;
    std::map<std::string, double> numbers;
    std::map<std::string, std::vector<std::string>> lists;
    std::shared_ptr<platform::clock::Clock> clock;

    std::shared_ptr<platform::clock::Clock> clockOrSystem() const {
        return clock ? clock : platform::clock::systemClock();
    }

    // The collaborator under the role, of the interface the factory needs.
    template <typename Interface>
    std::shared_ptr<Interface> object(const std::string& role, std::string* missing = nullptr) const {
        const auto found = objects.find(role);
        auto typed = found == objects.end() ? nullptr : std::dynamic_pointer_cast<Interface>(found->second);
        if (!typed && missing) {
            *missing = "no collaborator of the expected kind for \"" + role + "\"";
        }
        return typed;
    }
    // The callback under the role; null when there is none (a class then delivers nothing), and
    // null with `wrongKind` set and a line logged when the role holds a callback of another type
    // or is given in another form (a function's address as a number): a class that took it would
    // never deliver, or call what it must not.
    template <typename Callback>
    Callback callback(const std::string& role, std::string* wrongKind = nullptr) const {
        static_assert(std::is_function_v<std::remove_pointer_t<Callback>>, "a C function pointer type");
        const auto found = callbacks.find(role);
        if (found == callbacks.end()) {
            if (givenAsSetting(role)) {
                refuseCallback(role, " is given as a setting, not as a callback of the type the class calls",
                               wrongKind);
            }
            return nullptr;
        }
        const Callback* typed = std::any_cast<Callback>(&found->second);
        if (!typed) {
            refuseCallback(role, " is not of the type the class calls", wrongKind);
        }
        return typed ? *typed : nullptr;
    }
    const std::string* text(const std::string& name) const {
        const auto found = texts.find(name);
        return found == texts.end() ? nullptr : &found->second;
    }
    const double* number(const std::string& name) const {
        const auto found = numbers.find(name);
        return found == numbers.end() ? nullptr : &found->second;
    }
    // The number cut toward zero to a whole one within 64 bits (one past them is the nearest
    // end); absent when there is none or it is not a number.
    std::optional<std::int64_t> wholeNumber(const std::string& name) const {
        const double* value = number(name);
        if (value == nullptr || std::isnan(*value)) {
            return std::nullopt;
        }
        // 2^63 is the first double past the range; -2^63 is the range's own end.
        constexpr double kPastMost = 9223372036854775808.0;
        if (*value >= kPastMost) {
            return std::numeric_limits<std::int64_t>::max();
        }
        if (*value <= -kPastMost) {
            return std::numeric_limits<std::int64_t>::min();
        }
        return static_cast<std::int64_t>(*value);
    }
    // A number of seconds, fraction kept; absent, with `error` set, when there is none, and also
    // with a line logged when it is not a number (NaN), which no rule can turn into a time.
    std::optional<double> seconds(const std::string& name, std::string* error) const;
    // The interval in whole seconds under the module's one rule for periods
    // (TimerSchedule::period): the fraction cut, 0 and below the shortest period, more than
    // `most` (the longest period, or less where the class holds less) `most`. Absent as seconds()
    // is.
    std::optional<std::int64_t> intervalSeconds(const std::string& name, std::string* error,
                                                std::int64_t most = TimerSchedule::kLongestPeriod.count()) const;
    const std::vector<std::string>* list(const std::string& name) const {
        const auto found = lists.find(name);
        return found == lists.end() ? nullptr : &found->second;
    }

private:
    bool givenAsSetting(const std::string& role) const {
        return objects.count(role) != 0 || texts.count(role) != 0 || numbers.count(role) != 0 || lists.count(role) != 0;
    }
    static void refuseCallback(const std::string& role, const char* why, std::string* wrongKind);
};

}  // namespace macosnative
