#pragma once
// The bytes of one posted notification, kept apart from the socket that carries them: a property
// list (XML or binary) whose root is a dictionary with the texts "name" and "object" and,
// optionally, any value under "userInfo". The center decodes what a poster sent; a poster
// encodes what it sends (binary form).
//
//   auto bytes = encodeNotificationMessage("AppUnresponsiveNotification", "com.zuvand.RivOVIvazir", info);
//   auto notification = decodeNotificationMessage(*bytes, peerUid);   // absent unless well formed
//
// Stateless; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/PropertyValue.h"

namespace platform::notify {

struct Notification {
    std::string name;
    std::string object;
    std::optional<plist::PropertyValue> userInfo;
    // The poster's user id, as the kernel recorded it for the connection.
    std::uint32_t posterUid = 0;
};

// The message of a notification; absent when it cannot be encoded.
std::optional<std::string> encodeNotificationMessage(const std::string& name, const std::string& object,
                                                     const std::optional<plist::PropertyValue>& userInfo);

// The notification a message holds, stamped with the poster's uid; absent for bytes that are not
// a property list, a root that is not a dictionary, or a "name" or "object" that is not a text.
std::optional<Notification> decodeNotificationMessage(std::string_view bytes, std::uint32_t posterUid);

}  // namespace platform::notify
