/*
 * Checks the registry's rules through its public calls: a peer it does not hold gets meter data, a
 * newly registered bridge gets none until switched on, and the wanted types are combined over the
 * bridges held. Each test builds its own registry and drives it step by step, so later checks rest
 * on the state earlier calls left.
 */
#include <gtest/gtest.h>

#include "plugin/BridgeRegistry.h"

namespace
{
DeviceID idOf(uint8_t n)
{
    uint8_t bytes[16] = {};
    bytes[15] = n;
    // Keeps even idOf(0), which the filling loop below uses, from being all zeros; the last byte
    // tells the ids apart.
    bytes[0] = 1;
    return DeviceID(bytes);
}

TEST(BridgeRegistryTest, AnnouncedBridgesStartSilentAndARepeatSwitchesThemOffAgain)
{
    BridgeRegistry registry;
    const auto a = idOf(1);
    EXPECT_TRUE(registry.wantsMeterData(a)) << "an unannounced peer gets meter data";
    EXPECT_TRUE(registry.wantsMeterData(DeviceID()));
    EXPECT_FALSE(registry.setMeterDataEnabled(a, true)) << "unknown ids change nothing";

    EXPECT_EQ(registry.registerBridge(a, "Desk"), BridgeRegistry::Registration::added);
    EXPECT_FALSE(registry.wantsMeterData(a));
    EXPECT_TRUE(registry.setMeterDataEnabled(a, true));
    EXPECT_TRUE(registry.setMeterTypeMask(a, 0x6));
    EXPECT_TRUE(registry.wantsMeterData(a));

    // A repeat keeps the first name and the type mask and resets only the switch, so the bridge
    // must enable its data again.
    EXPECT_EQ(registry.registerBridge(a, "Other name"), BridgeRegistry::Registration::alreadyRegistered);
    EXPECT_FALSE(registry.wantsMeterData(a));
    ASSERT_NE(registry.find(a), nullptr);
    EXPECT_EQ(registry.find(a)->name, "Desk");
    EXPECT_EQ(registry.find(a)->meterTypeMask, 0x6u);
}

// The measured types are the union of the bridges present, whatever order they asked in.
TEST(BridgeRegistryTest, MeterTypesAreTheUnionOfTheRegisteredBridgesAndGoWithThem)
{
    BridgeRegistry registry;
    const auto a = idOf(1), b = idOf(2);
    registry.registerBridge(a, "A");
    registry.registerBridge(b, "B");
    registry.setMeterTypeMask(a, 0x3);
    registry.setMeterTypeMask(b, 0x1);
    EXPECT_EQ(registry.meterTypeUnion(), 0x3u);
    // A's change must not take away the 0x1 that B still wants.
    registry.setMeterTypeMask(a, 0x4);
    // A's new mask replaces its old one: 0x4 | 0x1 is 0x5, and 0x2, which only A had asked for, is
    // gone.
    EXPECT_EQ(registry.meterTypeUnion(), 0x5u);

    // The result tells whether a bridge was removed: false while both are listed, true once B is
    // left out. A null id in the list matches no bridge.
    EXPECT_FALSE(registry.removeAllExcept({a, b}));
    EXPECT_TRUE(registry.removeAllExcept({a, DeviceID()}));
    EXPECT_EQ(registry.find(b), nullptr);
    EXPECT_EQ(registry.meterTypeUnion(), 0x4u);
    EXPECT_TRUE(registry.removeAllExcept({}));
    EXPECT_EQ(registry.meterTypeUnion(), 0u);
}

TEST(BridgeRegistryTest, IsBoundedAndABridgeBeyondTheBoundStillGetsMeterData)
{
    BridgeRegistry registry;
    for (size_t i = 0; i < BridgeRegistry::kMaxBridges; ++i)
        ASSERT_EQ(registry.registerBridge(idOf(static_cast<uint8_t>(i)), "x"),
                  BridgeRegistry::Registration::added);
    // This number must lie outside the loop's range: with a bound above 200 the id would already
    // be registered and the answer would not be full.
    const auto extra = idOf(200);
    EXPECT_EQ(registry.registerBridge(extra, "x"), BridgeRegistry::Registration::full);
    EXPECT_EQ(registry.size(), BridgeRegistry::kMaxBridges);
    // A bridge turned away is treated like an unannounced peer: it gets data, but no mask can be
    // stored for it.
    EXPECT_TRUE(registry.wantsMeterData(extra));
    EXPECT_FALSE(registry.setMeterTypeMask(extra, 0x1));
    // A registered bridge that leaves makes room.
    registry.removeAllExcept({idOf(1)});
    EXPECT_EQ(registry.registerBridge(extra, "x"), BridgeRegistry::Registration::added);
}
} // namespace

namespace
{
// The null id is what every unannounced connection has: registering it would silence them.
TEST(BridgeRegistryTest, TheNullIdIsNeverRegistered)
{
    BridgeRegistry registry;
    EXPECT_EQ(registry.registerBridge(DeviceID(), "Nobody"), BridgeRegistry::Registration::refused);
    EXPECT_EQ(registry.size(), 0u);
    // Switching off by the null id must fail too, or one call would silence every unannounced
    // connection.
    EXPECT_FALSE(registry.setMeterDataEnabled(DeviceID(), false));
    EXPECT_FALSE(registry.setMeterTypeMask(DeviceID(), ~0ULL));
    EXPECT_TRUE(registry.wantsMeterData(DeviceID()));
}
} // namespace
