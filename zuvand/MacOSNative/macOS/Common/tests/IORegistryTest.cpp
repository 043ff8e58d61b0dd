/*
 * Runs registry searches against a recorded laptop registry and, once, against the machine's own.
 * A search yields property dictionaries, each carrying a handle under entryObject, and that handle
 * is what isObject and searchForParentOf take to go further. Handles live only as long as a
 * dictionary holding them, so the tests keep the search result alive while they use its handle.
 */
#include "MacOSNative/macOS/Common/IORegistry.h"

#include <gtest/gtest.h>

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "platform/ioregistry/RecordedRegistry.h"

namespace macosnative {
namespace {

std::shared_ptr<IORegistry> Laptop() {
    std::string error;
    auto recorded =
        platform::ioregistry::RecordedRegistry::loadFile(MACOSNATIVE_FIXTURES "/registry/laptop.plist", &error);
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(recorded) << error;
    return std::make_shared<IORegistry>(std::move(recorded));
}

// The result of number() is dereferenced unchecked, so the dictionary must hold a numeric
// entryObject.
std::uint32_t Handle(const PropertyDictionary& properties) {
    return static_cast<std::uint32_t>(properties.number(IORegistry::entry::entryObject)->asUInt64());
}

TEST(IORegistry, SearchesAnswerEveryMatchWithItsHandle) {
    const auto registry = Laptop();
    const auto media = registry->searchFor(IORegistry::entry::ioMedia);
    ASSERT_TRUE(media);
    ASSERT_EQ(media->size(), 1u);
    EXPECT_EQ(*(*media)[0].text(IORegistry::entry::bsdName), "disk0");
    // The recorded "Entry Object" is replaced by the handle.
    const auto handle = Handle((*media)[0]);
    EXPECT_NE(handle, 0u);
    EXPECT_TRUE(registry->isObject(handle, "IOMedia"));
    EXPECT_TRUE(registry->isObject(handle, "IOService"));
    EXPECT_FALSE(registry->isObject(handle, "IOEthernetInterface"));

    const auto driver = registry->searchForParentOf(handle);
    ASSERT_TRUE(driver);
    EXPECT_EQ(toString(driver->find(IORegistry::entry::ioClass)), "IOBlockStorageDriver");
    EXPECT_EQ(driver->dictionary(IORegistry::entry::statistics)->number(IORegistry::entry::bytesRead)->asUInt64(),
              409600u);

    // A class without matches gives an empty list, not an empty optional.
    const auto none = registry->searchFor("IOGraphicsAccelerator2");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(IORegistry, DerivedClassesMatchAndParentsLeadToTheRoot) {
    const auto registry = Laptop();
    const auto controllers = registry->searchFor("IOEthernetController");
    ASSERT_TRUE(controllers);
    ASSERT_EQ(controllers->size(), 1u);
    const auto usb = registry->searchForParentOf(Handle((*controllers)[0]));
    ASSERT_TRUE(usb);
    EXPECT_EQ(*usb->text(IORegistry::entry::kUSBProductString), "USB 10/100/1000 LAN");

    auto platformDevice = registry->searchForParentOf(Handle(*usb));
    ASSERT_TRUE(platformDevice);
    // The recorded value includes its closing NUL: 11 characters plus one. The explicit length
    // keeps that byte, where a plain C string would end before it.
    EXPECT_EQ(toString(platformDevice->find("product-name")), std::string("MacBook Pro\0", 12));
    const auto root = registry->searchForParentOf(Handle(*platformDevice));
    ASSERT_TRUE(root);
    EXPECT_FALSE(registry->searchForParentOf(Handle(*root)));
}

TEST(IORegistry, AHandleLastsAsLongAsADictionaryHoldsIt) {
    const auto registry = Laptop();
    std::uint32_t handle = 0;
    {
        auto batteries = registry->searchFor("AppleSmartBattery");
        ASSERT_TRUE(batteries && batteries->size() == 1);
        // A copy, so that the handle still has a holder after the list is reset below.
        const PropertyDictionary kept = (*batteries)[0];
        handle = Handle(kept);
        batteries.reset();
        EXPECT_TRUE(registry->isObject(handle, "AppleSmartBattery"));
    }
    // The last dictionary went out of scope with the block, so the same number no longer names an
    // object or leads to a parent.
    EXPECT_FALSE(registry->isObject(handle, "AppleSmartBattery"));
    EXPECT_FALSE(registry->searchForParentOf(handle));
}

TEST(IORegistry, TheMachinesRegistryCanBeSearched) {
    IORegistry machine;
    // Only success is checked, because the number of matches depends on the machine.
    EXPECT_TRUE(machine.searchFor("IOPlatformExpertDevice").has_value());
}

}  // namespace
}  // namespace macosnative
