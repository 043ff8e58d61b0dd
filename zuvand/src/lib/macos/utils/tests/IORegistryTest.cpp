/*
 * Runs IORegistry's searches over a small recorded registry, so the expected entries and their
 * order are known in advance. Recorded() parses the property list and wraps it afresh for each
 * test that needs it, and BsdName reduces an entry to the short name the expectations compare. The
 * tests go from searches downwards and walks upwards to the lifetime of handles and the builder
 * calls; the last one swaps in sources that cannot be read.
 */
#include "src/lib/macos/utils/IORegistry.h"

#include <gtest/gtest.h>

#include "platform/ioregistry/RecordedRegistry.h"
#include "platform/ioregistry/SysfsRegistry.h"
#include "testing/TempFolder.h"

namespace {

using platform::plist::PropertyDictionary;
using telemetry::macos::io_registry_entry_t;
using telemetry::macos::IORegistry;

// A device tree root with a storage controller, a whole disk and its two partitions, the second
// of them with a child volume of the same class as its grandparent.
constexpr const char* kRegistry = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>IOClassInheritance</key><dict><key>AppleAPFSContainerScheme</key><string>IOService</string></dict>
  <key>IORegistryEntryChildren</key><array>
    <dict><key>IOObjectClass</key><string>IOPlatformExpertDevice</string>
      <key>IOPlatformSerialNumber</key><string>SERIAL1</string>
      <key>IORegistryEntryChildren</key><array>
        <dict><key>IOObjectClass</key><string>IOMedia</string><key>BSD Name</key><string>disk0</string>
          <key>Whole</key><true/>
          <key>IORegistryEntryChildren</key><array>
            <dict><key>IOObjectClass</key><string>IOMedia</string><key>BSD Name</key><string>disk0s1</string></dict>
            <dict><key>IOObjectClass</key><string>AppleAPFSContainerScheme</string>
              <key>IORegistryEntryChildren</key><array>
                <dict><key>IOObjectClass</key><string>IOMedia</string><key>BSD Name</key><string>disk0s2</string></dict>
              </array></dict>
          </array></dict>
      </array></dict>
  </array></dict></plist>)";

// Folds a missing name into the empty string, so entries without a BSD Name, such as the
// container, compare as "".
std::string BsdName(const PropertyDictionary& properties) {
    const std::string* name = properties.text("BSD Name");
    return name ? *name : std::string();
}

IORegistry Recorded() {
    std::string error;
    auto registry = platform::ioregistry::RecordedRegistry::load(kRegistry, &error);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(registry) << error;
    return IORegistry(registry);
}

auto NamedPredicate(std::string name) {
    // The name is captured by value, since the predicate is used after this function's parameter
    // is gone.
    return [name](io_registry_entry_t, const PropertyDictionary& properties) { return BsdName(properties) == name; };
}

TEST(IORegistry, SearchForAnswersTheFirstAcceptedServiceOfTheClass) {
    const IORegistry registry = Recorded();
    std::vector<std::string> asked;
    auto item = registry.searchFor("IOMedia", [&](io_registry_entry_t entry, const PropertyDictionary& properties) {
        EXPECT_NE(entry, 0u);
        asked.push_back(BsdName(properties));
        return BsdName(properties) == "disk0s1";
    });
    ASSERT_TRUE(item);
    EXPECT_EQ(BsdName(item->properties()), "disk0s1");
    // Shows both the order and the early stop: disk0 is refused, disk0s1 accepted, and disk0s2
    // never offered.
    EXPECT_EQ(asked, (std::vector<std::string>{"disk0", "disk0s1"}));

    // Three ways to find nothing: the class exists but no entry is accepted, the class does not
    // exist, and there is no predicate, which must not count as accepting everything.
    EXPECT_FALSE(registry.searchFor("IOMedia", NamedPredicate("disk9")));
    EXPECT_FALSE(registry.searchFor("IONoSuchClass", NamedPredicate("disk0")));
    EXPECT_FALSE(registry.searchFor("IOMedia", nullptr));
}

TEST(IORegistry, SearchForParentWalksUpAndNeverAnswersItsStart) {
    const IORegistry registry = Recorded();
    // disk0s2 lies two levels below disk0 with the container between them, so the walk has to pass
    // an entry that has no BSD Name.
    auto volume = registry.searchFor("IOMedia", NamedPredicate("disk0s2"));
    ASSERT_TRUE(volume);

    std::vector<std::string> passed;
    auto anyMedia = [&](io_registry_entry_t, const PropertyDictionary& properties) {
        // The dash makes a visit to an unnamed entry visible in the list.
        passed.push_back(properties.contains("BSD Name") ? BsdName(properties) : "-");
        return properties.contains("BSD Name");
    };
    auto whole = registry.searchForParent(volume->entry(), anyMedia);
    ASSERT_TRUE(whole);
    EXPECT_EQ(BsdName(whole->properties()), "disk0");
    // The container between them is asked first; the volume itself is never asked.
    EXPECT_EQ(passed, (std::vector<std::string>{"-", "disk0"}));

    // Even a predicate that accepts everything (the start included) answers an ancestor.
    auto parent =
        registry.searchForParent(volume->entry(), [](io_registry_entry_t, const PropertyDictionary&) { return true; });
    ASSERT_TRUE(parent);
    // The nearest ancestor is the unnamed container, hence the empty name; an answer of the start
    // itself would read disk0s2.
    EXPECT_EQ(BsdName(parent->properties()), "");

    // The serial number sits three levels above the volume: the container, then disk0, then the
    // platform device.
    auto serial = registry.searchForParent(volume->entry(), [](io_registry_entry_t, const PropertyDictionary& p) {
        return p.contains("IOPlatformSerialNumber");
    });
    ASSERT_TRUE(serial);
    // disk0 lies below the platform device, so a walk that only goes up from there cannot meet it.
    EXPECT_FALSE(registry.searchForParent(serial->entry(), NamedPredicate("disk0")));
}

TEST(IORegistry, AHandleOutlivesTheSearchOnlyWhileItsItemLives) {
    const IORegistry registry = Recorded();
    // Only the number is kept past the block; the item that holds the entry is destroyed at the
    // block's end.
    io_registry_entry_t handle = 0;
    {
        auto volume = registry.searchFor("IOMedia", NamedPredicate("disk0s1"));
        ASSERT_TRUE(volume);
        handle = volume->entry();
        // The same call is shown to succeed while the item lives, so its failure after the block
        // is due to the item's end.
        EXPECT_TRUE(registry.searchForParent(handle, NamedPredicate("disk0")));
    }
    EXPECT_FALSE(registry.searchForParent(handle, NamedPredicate("disk0")));
    // Handle 0 gives no entry to start from, even though the predicate names a disk that exists.
    EXPECT_FALSE(registry.searchForParent(0, NamedPredicate("disk0")));
}

TEST(IORegistry, BuildersReadEntriesByPathAndByClass) {
    const IORegistry registry = Recorded();
    // The builder's "none" would reveal an entry without a serial number, as distinct from a path
    // without an entry, which gives an empty string.
    auto serial = registry.FetchFromIORegistryPath("IODeviceTree:/", [](const PropertyDictionary& p) {
        const std::string* text = p.text("IOPlatformSerialNumber");
        return text ? *text : std::string("none");
    });
    EXPECT_EQ(serial, "SERIAL1");
    // The builder would answer "built" if it ran, so the empty result shows that it is not called
    // for a path without an entry.
    EXPECT_EQ(registry.FetchFromIORegistryPath("IODeviceTree:/no/such",
                                               [](const PropertyDictionary&) { return std::string("built"); }),
              "");
    // Parents come before their children, and disk0s2 is found although its own parent is of
    // another class.
    EXPECT_EQ(registry.SearchIORegistry("IOMedia", BsdName), (std::vector<std::string>{"disk0", "disk0s1", "disk0s2"}));
    EXPECT_TRUE(registry.SearchIORegistry("IOUSBHostDevice", BsdName).empty());
}

TEST(IORegistry, AnUnreadableRegistryAnswersEmpty) {
    zv::testing::TempFolder folder;
    const IORegistry missing(std::make_shared<platform::ioregistry::SysfsRegistry>(folder / "absent"));
    // The predicate accepts everything, so the empty answer can only come from the source.
    EXPECT_FALSE(missing.searchFor("IOMedia", [](io_registry_entry_t, const PropertyDictionary&) { return true; }));
    EXPECT_TRUE(missing.SearchIORegistry("IOMedia", BsdName).empty());
    // A null registry is a valid argument and answers like one without entries.
    const IORegistry none(nullptr);
    EXPECT_FALSE(none.PropertiesAtPath("IODeviceTree:/"));
}

}  // namespace
