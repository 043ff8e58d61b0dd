/*
 * Checks the shared table that gives registry entries their numbers. A test loads a small
 * recording, retains entries of its snapshots and looks the numbers up again. The table is common
 * to all the tests here, so they compare handles with each other and expect no particular number.
 */
#include "platform/ioregistry/EntryHandles.h"

#include <gtest/gtest.h>

#include "platform/ioregistry/RecordedRegistry.h"

namespace platform::ioregistry {
namespace {

std::shared_ptr<RecordedRegistry> TwoDisks() {
    return RecordedRegistry::load(R"(<plist version="1.0"><dict><key>IORegistryEntryChildren</key><array>
        <dict><key>IOObjectClass</key><string>IOMedia</string><key>BSD Name</key><string>disk0</string></dict>
        <dict><key>IOObjectClass</key><string>IOMedia</string><key>BSD Name</key><string>disk1</string></dict>
        </array></dict></plist>)");
}

TEST(EntryHandles, OneEntryKeepsOneHandleWhileHeldAndTheNumberFindsTheNewestEntry) {
    auto& handles = EntryHandles::shared();
    const auto registry = TwoDisks();
    // Both snapshots come from one loaded registry, which is what lets the two retains agree on a
    // number.
    const auto first = handles.retain(registry->snapshot()->services()[0]);
    const auto again = handles.retain(registry->snapshot()->services()[0]);
    const auto other = handles.retain(registry->snapshot()->services()[1]);
    EXPECT_NE(first->handle(), 0u);
    EXPECT_EQ(first->handle(), again->handle());
    EXPECT_NE(first->handle(), other->handle());
    EXPECT_EQ(*handles.lookup(first->handle())->properties().text("BSD Name"), "disk0");
    EXPECT_EQ(*handles.lookup(other->handle())->properties().text("BSD Name"), "disk1");
}

TEST(EntryHandles, AHandleIsGoneWithItsLastHold) {
    auto& handles = EntryHandles::shared();
    const auto registry = TwoDisks();
    auto first = handles.retain(registry->snapshot()->services()[0]);
    auto second = handles.retain(registry->snapshot()->services()[0]);
    const auto number = first->handle();
    // Dropping one of two holds must leave the number valid; it stops resolving only after the
    // second reset.
    first.reset();
    EXPECT_NE(handles.lookup(number), nullptr);
    second.reset();
    EXPECT_EQ(handles.lookup(number), nullptr);
    EXPECT_EQ(handles.lookup(0), nullptr);
}

TEST(EntryHandles, TheSameEntryOfAnotherRegistryHasAnotherHandle) {
    auto& handles = EntryHandles::shared();
    // The recording's text is the same, but it is loaded twice. `a` is still held when `b` is
    // retained, so both numbers are live when compared.
    const auto a = handles.retain(TwoDisks()->snapshot()->services()[0]);
    const auto b = handles.retain(TwoDisks()->snapshot()->services()[0]);
    EXPECT_NE(a->handle(), b->handle());
}

}  // namespace
}  // namespace platform::ioregistry
