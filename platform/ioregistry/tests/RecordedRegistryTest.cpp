/*
 * Checks recorded registries from loading to lookup. The first tests load a laptop fixture and ask
 * its snapshot for entries by class or path, then follow their parents, classes and identities.
 * The later ones build small recordings in memory to see that malformed or too deeply nested input
 * yields no registry and a reason, and that a circular class table still loads.
 */
#include "platform/ioregistry/RecordedRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/plist/PropertyValue.h"

namespace platform::ioregistry {
namespace {

// The fixture folder comes from the ZV_FIXTURES macro, which the build must define as a string
// literal. Each call loads the file again, so a test that needs one registry across several
// snapshots has to keep the result.
std::shared_ptr<RecordedRegistry> Laptop() {
    std::string error;
    auto registry = RecordedRegistry::loadFile(std::string(ZV_FIXTURES) + "/laptop.plist", &error);
    EXPECT_NE(registry, nullptr) << error;
    return registry;
}

TEST(RecordedRegistry, EntriesHaveTheirClassesPropertiesAndParents) {
    const auto snapshot = Laptop()->snapshot();
    ASSERT_NE(snapshot, nullptr);
    const auto media = snapshot->matching("IOMedia");
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(*media[0]->properties().text("BSD Name"), "disk0");
    EXPECT_EQ(media[0]->properties().number("Size")->asUInt64(), 500107862016u);
    EXPECT_TRUE(*media[0]->properties().boolean("Whole"));
    // The chain runs from the entry's own class to the most basic one, and the comparison covers
    // the order as well as the names.
    EXPECT_EQ(media[0]->classChain(),
              (std::vector<std::string>{"IOMedia", "IOStorage", "IOService", "IORegistryEntry", "OSObject"}));
    EXPECT_EQ(media[0]->name(), "IOMedia");
    const auto driver = media[0]->parent();
    EXPECT_EQ(driver->className(), "IOBlockStorageDriver");
    EXPECT_EQ(driver->properties().dictionary("Statistics")->number("Bytes (Read)")->asUInt64(), 409600u);
    // Counting up from the media: its driver, one entry between, J316sAP, then the root. The media
    // therefore sits four levels below the root.
    EXPECT_EQ(driver->parent()->parent()->name(), "J316sAP");
    EXPECT_EQ(driver->parent()->parent()->parent(), snapshot->root());
    EXPECT_EQ(snapshot->root()->parent(), nullptr);
}

TEST(RecordedRegistry, TheRecordingsOwnClassesConformToTheirBases) {
    const auto snapshot = Laptop()->snapshot();
    // The search names a base class, yet finds an entry whose own class is AppleUSBNCMData:
    // matching goes by the whole class chain, not just the entry's class name.
    const auto controllers = snapshot->matching("IOEthernetController");
    ASSERT_EQ(controllers.size(), 1u);
    EXPECT_EQ(controllers[0]->className(), "AppleUSBNCMData");
    EXPECT_TRUE(controllers[0]->conformsTo("IONetworkController"));
    EXPECT_FALSE(controllers[0]->conformsTo("IOEthernetInterface"));
    EXPECT_EQ(*controllers[0]->parent()->properties().text("kUSBVendorString"), "Realtek");
    EXPECT_EQ(snapshot->matching("IOService").size(), 8u);
    // A class with no entries gives an empty list.
    EXPECT_TRUE(snapshot->matching("IOAccelerator").empty());
}

TEST(RecordedRegistry, TheDeviceTreeRootIsThePlatformsDevice) {
    const auto snapshot = Laptop()->snapshot();
    const auto platform = snapshot->entryAtPath("IODeviceTree:/");
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(*platform->properties().text("IOPlatformSerialNumber"), "C02XK1ABCDEF");
    const auto* maker = platform->properties().find("manufacturer")->data();
    // "Apple Inc." has 10 characters, and the explicit length of 11 keeps the NUL that belongs to
    // the data. Without it the expected string would end before the NUL and the comparison would
    // fail.
    EXPECT_EQ(std::string(maker->begin(), maker->end()), std::string("Apple Inc.\0", 11));
    // The two planes start at different entries: "IOService:/" is the root of the tree, while
    // "IODeviceTree:/" is the platform's device. A path that names no entry gives null.
    EXPECT_EQ(snapshot->entryAtPath("IOService:/"), snapshot->root());
    EXPECT_EQ(snapshot->entryAtPath("IODeviceTree:/chosen"), nullptr);
}

// Identities belong to a load, not to the file: loading the same recording twice gives different
// ones, while two snapshots of one registry agree.
TEST(RecordedRegistry, TwoLoadsNeverShareAnIdentity) {
    const auto first = Laptop()->snapshot()->matching("IOMedia").front();
    const auto second = Laptop()->snapshot()->matching("IOMedia").front();
    EXPECT_NE(first->identity(), second->identity());
    const auto registry = Laptop();
    EXPECT_EQ(registry->snapshot()->matching("IOMedia").front()->identity(),
              registry->snapshot()->matching("IOMedia").front()->identity());
}

// The expected reasons name the place as well as the problem: "Root/0" is the first child of the
// root, counted from zero.
TEST(RecordedRegistry, MalformedRecordingsAreRefusedWithTheReason) {
    const auto plist = [](const std::string& body) { return "<plist version=\"1.0\">" + body + "</plist>"; };
    const std::string child = "<key>IORegistryEntryChildren</key>";
    const struct {
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"", "empty"},
        {plist("<array/>"), "root of the recording is not a dictionary"},
        {plist("<dict>" + child + "<string>x</string></dict>"), "Root: IORegistryEntryChildren is not an array"},
        {plist("<dict>" + child + "<array><string>x</string></array></dict>"), "Root/0: an entry is not a dictionary"},
        {plist("<dict>" + child + "<array><dict/></array></dict>"), "Root/0: the entry has no IOObjectClass"},
        {plist("<dict>" + child +
               "<array><dict><key>IOObjectClass</key><string>A</string><key>IORegistryEntryName</key><integer>1</"
               "integer></dict></array></dict>"),
         "Root/0: IORegistryEntryName is not a text"},
        {plist("<dict><key>IOClassInheritance</key><dict><key>A</key><true/></dict></dict>"),
         "the superclass of A is not a text"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, so a reason left by an earlier one cannot satisfy the
        // check.
        std::string error;
        EXPECT_EQ(RecordedRegistry::load(c.bytes, &error), nullptr) << c.bytes;
        // The reason only has to appear somewhere in the message, so the loader may put other
        // words around it.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::string error;
    EXPECT_EQ(RecordedRegistry::loadFile("/nonexistent/registry.plist", &error), nullptr);
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

TEST(RecordedRegistry, DeepNestingIsRefusedAndAClassLoopEndsTheChain) {
    std::string nested = "<dict><key>IOObjectClass</key><string>A</string></dict>";
    // Each turn wraps the previous entry in a new parent, so 80 turns around the innermost one
    // make 81 nested entries, well past the limit of 64.
    for (int i = 0; i < 80; ++i) {
        nested = "<dict><key>IOObjectClass</key><string>A</string><key>IORegistryEntryChildren</key><array>" + nested +
                 "</array></dict>";
    }
    std::string error;
    EXPECT_EQ(RecordedRegistry::load("<plist version=\"1.0\"><dict><key>IORegistryEntryChildren</key><array>" + nested +
                                         "</array></dict></plist>",
                                     &error),
              nullptr);
    EXPECT_NE(error.find("deeper than 64"), std::string::npos) << error;

    // A names B as its superclass and B names A. The chain must stop before a class repeats,
    // giving A, B; following the table without that check would never end.
    const auto looped = RecordedRegistry::load(
        "<plist version=\"1.0\"><dict><key>IOClassInheritance</key><dict><key>A</key><string>B</string><key>B</"
        "key><string>A</string></dict><key>IORegistryEntryChildren</key><array><dict><key>IOObjectClass</"
        "key><string>A</string></dict></array></dict></plist>");
    ASSERT_NE(looped, nullptr);
    EXPECT_EQ(looped->snapshot()->services().front()->classChain(), (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace platform::ioregistry
