/*
 * Tests the value behaviour of AudioDeviceInfo and AudioDeviceMeterInfo: defaults, comparison,
 * resizing of the channel mapping and ownership of colours. The recurring theme is that a meter's
 * colour is a juce::ValueTree, a handle to a shared object, so a plain copy of a meter shares its
 * colours until withOwnColour() or withOwnColours() separates them. Comparison ignores colours,
 * which is why the colour tests look at the trees directly. meter() and twoMeterSetUp() build the
 * data with random ids.
 */
#include <functional>

#include <gtest/gtest.h>

#include "bridge/audiodevice/AudioDeviceInfo.h"
#include "foundation/Ids.h"

namespace
{
using CT = juce::AudioChannelSet::ChannelType;

juce::ValueTree gradient(const juce::String& first, const juce::String& second)
{
    juce::ValueTree colour(Ids::meterColor);
    // The first pair spells out its type so that the second can be written as a bare braced pair.
    for (const auto& [x, c] : {std::pair<double, juce::String>{0.0, first}, {1.0, second}})
    {
        juce::ValueTree segment(Ids::ColorSegment);
        segment.setProperty(Ids::x, x, nullptr);
        segment.setProperty(Ids::color, c, nullptr);
        colour.appendChild(segment, nullptr);
    }
    return colour;
}

// Assigns the format field directly instead of calling setAudioChannelSetFormat(), so the mapping
// is kept exactly as given; the caller has to pass as many pairs as the format has channels.
AudioDeviceMeterInfo meter(const char* name, AudioChannelSetFormat format,
                           AudioDeviceMeterInfo::ChannelMapping map)
{
    AudioDeviceMeterInfo m;
    m.pluginID = PluginID::createRandom();
    m.name = name;
    m.audioChannelSetFormat = format;
    m.channelMapping = std::move(map);
    return m;
}

// The ids are random, so two calls give unequal set-ups; compare copies of one result instead. Two
// meters are needed by the cases that swap or index them.
AudioDeviceInfo twoMeterSetUp()
{
    AudioDeviceInfo info;
    info.deviceID = DeviceID::createRandom();
    info.displayName = "Desk";
    info.audioDeviceName = "system";
    info.numberOfChannels = 4;
    info.meters.push_back(meter("Vox", kFormat_Mono, {{0, CT::centre}}));
    info.meters.push_back(meter("Drums", kFormat_Stereo, {{2, CT::left}, {3, CT::right}}));
    return info;
}
} // namespace

TEST(AudioDeviceInfo, DefaultsDescribeAnEmptySetUpOnThisPlatform)
{
    const AudioDeviceInfo info;
    EXPECT_TRUE(info.deviceID.isNull());
    EXPECT_EQ(info.audioDeviceType, kPlatformAudioDeviceType);
    EXPECT_EQ(info.sampleRate, 48000);
    EXPECT_EQ(info.bufferSize, 1024);
    EXPECT_EQ(info.numberOfChannels, 0);
    EXPECT_EQ(info.danteTimeSource, 1);
    EXPECT_TRUE(info.meters.empty());

    const AudioDeviceMeterInfo m;
    EXPECT_TRUE(m.pluginID.isNull());
    EXPECT_EQ(m.audioChannelSetFormat, kFormat_Mono);
    EXPECT_TRUE(m.channelMapping.empty());
    // != on ValueTrees compares identity, not content. The check below therefore holds for two
    // trees with the same content as long as each meter creates its own.
    EXPECT_TRUE(m.meterColor.hasType(Ids::meterColor));
    // Every meter has a tree of its own from the start.
    EXPECT_NE(m.meterColor, AudioDeviceMeterInfo().meterColor);
}

TEST(AudioDeviceInfo, ComparisonSeesEverythingButColours)
{
    struct Case
    {
        const char* what;
        std::function<void(AudioDeviceInfo&)> change;
        bool equal;
    };
    // Apart from the two equal cases, each entry alters a single aspect, so a field left out of
    // the comparison shows up by name. Order counts for meters and for mapping pairs: the same
    // pairs swapped are unequal.
    const Case cases[] = {
        {"nothing", [](AudioDeviceInfo&) {}, true},
        {"a meter colour",
         [](AudioDeviceInfo& i) { i.meters[0].meterColor = gradient("ff00ff00", "ffff0000"); }, true},
        {"device id", [](AudioDeviceInfo& i) { i.deviceID = DeviceID::createRandom(); }, false},
        {"display name", [](AudioDeviceInfo& i) { i.displayName += "x"; }, false},
        {"device type", [](AudioDeviceInfo& i) { i.audioDeviceType = "CoreAudio-x"; }, false},
        {"device name", [](AudioDeviceInfo& i) { i.audioDeviceName = "other"; }, false},
        {"sample rate", [](AudioDeviceInfo& i) { i.sampleRate = 44100; }, false},
        {"buffer size", [](AudioDeviceInfo& i) { i.bufferSize = 256; }, false},
        {"channel count", [](AudioDeviceInfo& i) { i.numberOfChannels = 2; }, false},
        {"network interface", [](AudioDeviceInfo& i) { i.eNetName = "en0"; }, false},
        {"time source", [](AudioDeviceInfo& i) { i.danteTimeSource = 2; }, false},
        {"meter removed", [](AudioDeviceInfo& i) { i.meters.pop_back(); }, false},
        {"meter order", [](AudioDeviceInfo& i) { std::swap(i.meters[0], i.meters[1]); }, false},
        {"meter id", [](AudioDeviceInfo& i) { i.meters[1].pluginID = PluginID::createRandom(); }, false},
        {"meter name", [](AudioDeviceInfo& i) { i.meters[1].name = "Kit"; }, false},
        {"meter format", [](AudioDeviceInfo& i) { i.meters[0].audioChannelSetFormat = kFormat_Stereo; },
         false},
        {"mapping input", [](AudioDeviceInfo& i) { i.meters[1].channelMapping[1].first = 5; }, false},
        {"mapping type", [](AudioDeviceInfo& i) { i.meters[1].channelMapping[1].second = CT::left; }, false},
        {"mapping order",
         [](AudioDeviceInfo& i) { std::swap(i.meters[1].channelMapping[0], i.meters[1].channelMapping[1]); },
         false},
    };
    const AudioDeviceInfo base = twoMeterSetUp();
    for (const auto& c : cases)
    {
        // Gives the copy its own trees, so nothing done to its colours can reach base. It also
        // means the "nothing" case compares meters with different tree objects and still expects
        // equality.
        AudioDeviceInfo changed = base.withOwnColours();
        c.change(changed);
        EXPECT_EQ(changed == base, c.equal) << c.what;
        // Checked on its own so that != cannot drift away from ==.
        EXPECT_EQ(changed != base, !c.equal) << c.what;
    }
}

TEST(AudioDeviceMeterInfo, FormatChangeResizesTheMappingKeepingLeadingPairs)
{
    AudioDeviceMeterInfo m = meter("m", kFormat_Stereo, {{4, CT::left}, {5, CT::right}});
    m.setAudioChannelSetFormat(kFormat_Mono);
    EXPECT_EQ(m.audioChannelSetFormat, kFormat_Mono);
    EXPECT_EQ(m.channelMapping, (AudioDeviceMeterInfo::ChannelMapping{{4, CT::left}}));

    // Growing again does not bring back {5, right}, which the change to mono cut off; the new
    // place is filled with input 0 and an unknown type.
    m.setAudioChannelSetFormat(kFormat_Stereo);
    EXPECT_EQ(m.channelMapping, (AudioDeviceMeterInfo::ChannelMapping{{4, CT::left}, {0, CT::unknown}}));

    m.setAudioChannelSetFormat(kFormat_5_1);
    EXPECT_EQ(m.channelMapping.size(), 6u);
    // The unknown format has no channels, so all six pairs go.
    m.setAudioChannelSetFormat(kFormat_Unknown);
    EXPECT_TRUE(m.channelMapping.empty());
}

TEST(AudioDeviceMeterInfo, ColourChangesReachCopiesThatShareTheTreeButNotOwnCopies)
{
    AudioDeviceMeterInfo original = meter("m", kFormat_Mono, {{0, CT::centre}});
    // A plain copy duplicates the handle, so both meters refer to one tree; withOwnColour() below
    // copies the tree itself.
    const AudioDeviceMeterInfo shared = original;
    const AudioDeviceMeterInfo own = original.withOwnColour();

    const auto red = gradient("ffff0000", "ff800000");
    // setColor() copies the stops into the existing tree rather than swapping the handle. That is
    // how the change becomes visible through shared, while own stays without stops.
    original.setColor(red);

    EXPECT_TRUE(shared.meterColor.isEquivalentTo(red));
    EXPECT_EQ(shared.meterColor.getNumChildren(), 2);
    EXPECT_EQ(own.meterColor.getNumChildren(), 0);
    // The colour tree stays the same object and is not the given one.
    EXPECT_EQ(original.meterColor, shared.meterColor);
    // Identity again: the meter holds a copy of red, so later edits to red would not show up in
    // it.
    EXPECT_NE(original.meterColor, red);

    // Taking its own tree again, or an invalid one, keeps the colours.
    original.setColor(original.meterColor);
    // The call above passes the very tree being written to; clearing it before copying would wipe
    // the source too. An invalid tree has no stops to take and must not erase the present ones.
    original.setColor(juce::ValueTree());
    EXPECT_TRUE(original.meterColor.isEquivalentTo(red));
}

TEST(AudioDeviceInfo, WorkingCopyDoesNotShareColoursWithTheSetUpItCameFrom)
{
    AudioDeviceInfo applied = twoMeterSetUp();
    applied.meters[0].setColor(gradient("ff00ff00", "ff008000"));
    // A deep copy is needed as the reference: a second handle would follow any change and the
    // comparison below would match the tree with itself.
    const auto before = applied.meters[0].meterColor.createCopy();

    AudioDeviceInfo working = applied.withOwnColours();
    // With a plain copy in place of withOwnColours(), this call would recolour the applied set-up
    // as well.
    working.meters[0].setColor(gradient("ff0000ff", "ff000080"));

    EXPECT_TRUE(applied.meters[0].meterColor.isEquivalentTo(before));
    EXPECT_TRUE(working == applied); // colours are not compared
}
