// The fixture Wi-Fi client: interfaces from a file, read live.
#include <gtest/gtest.h>

#include "platform/wifi/FixtureWifiClient.h"
#include "testing/TempFolder.h"

namespace platform::wifi {
namespace {

TEST(FixtureWifiClientTest, InterfacesAreReadLiveFromTheFile) {
    zv::testing::TempFolder folder;
    // The second entry is an empty object: it still counts as an interface, but one without a name
    // or a channel.
    const auto path = folder.Write("wifi.json", R"({"interfaces": [{"name": "en1", "phyMode": 5, "security": 4,
        "channel": {"number": 36, "band": 2}, "ssid": "Home", "rssi": -55, "transmitRate": 866.0}, {}]})");
    FixtureWifiClient client(path.string());
    const auto interfaces = client.interfaces();
    ASSERT_TRUE(interfaces);
    ASSERT_EQ(interfaces->size(), 2u);
    const auto& wifi = (*interfaces)[0];
    EXPECT_EQ(wifi->interfaceName(), "en1");
    EXPECT_EQ(wifi->activePHYMode(), 5);
    EXPECT_EQ(wifi->security(), 4);
    ASSERT_TRUE(wifi->wlanChannel());
    EXPECT_EQ(wifi->wlanChannel()->channelNumber, 36);
    EXPECT_EQ(wifi->wlanChannel()->channelBand, 2);
    EXPECT_EQ(wifi->ssid(), "Home");
    EXPECT_EQ(wifi->rssiValue(), -55);
    EXPECT_DOUBLE_EQ(wifi->transmitRate(), 866.0);
    EXPECT_FALSE((*interfaces)[1]->interfaceName());
    EXPECT_FALSE((*interfaces)[1]->wlanChannel());

    // The list is not fetched again: the objects from before must show the new content. The entry
    // has lost its "ssid" and the array its second element.
    folder.Write("wifi.json", R"({"interfaces": [{"name": "en1", "rssi": 0}]})");
    EXPECT_EQ(wifi->rssiValue(), 0);
    EXPECT_FALSE(wifi->ssid());
    // Position 1 now lies past the end of the array, which reads like an empty entry.
    EXPECT_FALSE((*interfaces)[1]->interfaceName());
}

TEST(FixtureWifiClientTest, UnreadableOrShapelessFilesGiveNoList) {
    zv::testing::TempFolder folder;
    EXPECT_FALSE(FixtureWifiClient((folder / "none.json").string()).interfaces());
    // The lone brace is broken JSON; the next case parses well but has a number where the array
    // belongs.
    EXPECT_FALSE(FixtureWifiClient(folder.Write("a.json", "{").string()).interfaces());
    EXPECT_FALSE(FixtureWifiClient(folder.Write("b.json", R"({"interfaces": 3})").string()).interfaces());
    // An empty array is a list with no interfaces, not a missing list, so the optional holds a
    // value.
    EXPECT_TRUE(FixtureWifiClient(folder.Write("c.json", R"({"interfaces": []})").string()).interfaces()->empty());
}

}  // namespace
}  // namespace platform::wifi
