/*
 * Builds the property list bytes for one notification and reads them back, holding no state
 * between calls. The poster's uid is not part of the bytes: decoding takes it as an argument, so a
 * uid written into a message has no effect.
 */
#include "platform/notify/NotificationMessage.h"

#include "platform/plist/PropertyListCodec.h"

namespace platform::notify {

std::optional<std::string> encodeNotificationMessage(const std::string& name, const std::string& object,
                                                     const std::optional<plist::PropertyValue>& userInfo) {
    plist::PropertyDictionary message;
    message.set("name", plist::PropertyValue(name));
    message.set("object", plist::PropertyValue(object));
    // Without user information the key is left out altogether, and decoding then yields an absent
    // value again.
    if (userInfo) {
        message.set("userInfo", *userInfo);
    }
    return plist::serializePropertyList(plist::PropertyValue(std::move(message)), plist::PropertyListFormat::Binary);
}

std::optional<Notification> decodeNotificationMessage(std::string_view bytes, std::uint32_t posterUid) {
    const auto root = plist::parsePropertyList(bytes);
    // A null passes down this chain, so every failed step ends at the one check below.
    const plist::PropertyDictionary* message = root ? root->dictionary() : nullptr;
    const std::string* name = message ? message->text("name") : nullptr;
    const std::string* object = message ? message->text("object") : nullptr;
    if (!name || !object) {
        return std::nullopt;
    }
    Notification notification{*name, *object, std::nullopt, posterUid};
    if (const auto* info = message->find("userInfo")) {
        notification.userInfo = *info;
    }
    return notification;
}

}  // namespace platform::notify
