// Which DeviceID a bridge presents: the stored one, held by the first bridge process of the
// user with a lock beside the settings file, and one of its own for a bridge started while
// another holds it. A lock that cannot be taken (a link planted at its name) makes nothing
// where the link points; the stored id is then presented.
#include "bridge/core/BridgeIdentity.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "bridge/core/tests/ModelTestSupport.h"
#include "testing/BadFiles.h"
#include "testing/ForkedChild.h"

namespace
{
const char* const kStored = "00112233445566778899AABBCCDDEEFF";

TEST(BridgeIdentityTest, TheFirstBridgeHoldsTheStoredIdBesideItsSettingsAndAnotherTakesOneOfItsOwn)
{
    model_test::SettingsFile settings;
    settings.file.setValue("DeviceID", kStored);
    const auto stored = DeviceID::fromString(kStored);
    const auto lockFile = settings.dir.file("Gantry.DeviceID.lock");
    EXPECT_EQ(BridgeIdentity::holdFile(settings.dir.file("Gantry.settings")), lockFile);

    // Another bridge process holds the stored id.
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(stdout);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0)
    {
        qvr::FileLock hold(lockFile);
        const char held = hold.acquire() == qvr::FileLock::Outcome::held ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        ::pause();
        _exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(held, 'y');
    {
        const auto second = BridgeIdentity::readRepairing(settings.settings);
        EXPECT_NE(second.deviceID, stored);
        EXPECT_FALSE(second.deviceID.isNull());
        EXPECT_FALSE(second.storedDeviceID);
    }
    ::kill(other, SIGKILL);
    int status = 0;
    ::waitpid(other, &status, 0);

    // Gone: this one holds it, and every client manager of this process presents it.
    const auto first = BridgeIdentity::readRepairing(settings.settings);
    EXPECT_EQ(first.deviceID, stored);
    EXPECT_TRUE(first.storedDeviceID);
    qvr::FileLock probe(lockFile);
    EXPECT_EQ(probe.acquire(), qvr::FileLock::Outcome::heldElsewhere) << "the lock beside the settings is held";
    const auto again = BridgeIdentity::readRepairing(settings.settings);
    EXPECT_EQ(again.deviceID, stored);
    EXPECT_TRUE(again.storedDeviceID);
    EXPECT_EQ(settings.file.getValue("DeviceID"), kStored) << "the stored settings stay as they are";
}

// Links planted where another local user can put them (the machine's /var/tmp, here one of
// the test's own) and at the lock's own name: the bridge makes no file where they point and
// leaves nothing in /var/tmp.
TEST(BridgeIdentityTest, APlantedLinkMakesNothingAndTheStoredIdIsPresented)
{
    const auto child = testing_support::runInChild(
        []
        {
            if (!testing_support::mountSmallDisk(juce::File("/var/tmp"), 1024))
            {
                std::printf("no private /var/tmp here (needs root): skipped\n");
                return;
            }
            model_test::SettingsFile settings;
            settings.file.setValue("DeviceID", kStored);
            const auto beside = settings.dir.file("elsewhere/made-through-a-link");
            ASSERT_EQ(::symlink(beside.getFullPathName().toRawUTF8(),
                                settings.dir.file("Gantry.DeviceID.lock").getFullPathName().toRawUTF8()),
                      0);
            const auto shared = juce::File("/var/tmp/TesselGantry-" + juce::String(kStored));
            ASSERT_EQ(::symlink("/var/tmp/made-through-a-link", shared.getFullPathName().toRawUTF8()), 0);

            const auto identity = BridgeIdentity::readRepairing(settings.settings);
            EXPECT_EQ(identity.deviceID, DeviceID::fromString(kStored));
            EXPECT_EQ(identity.hold, nullptr);
            EXPECT_FALSE(beside.getParentDirectory().exists());
            EXPECT_EQ(juce::File("/var/tmp").getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1)
                << "only the planted link is in /var/tmp";
        });
    EXPECT_TRUE(child.passed) << child.outcome;
}
} // namespace
