/*
 * Checks that AudioDeviceInfoSerializer writes a set-up to XML and reads it back unchanged, and
 * pins down what reading does with damaged input. gradient() feeds richSetUp(), and Scratch gives
 * a test its own folder plus a write-then-read step. The malformed-input test runs a table of XML
 * texts, each with the expected return value and a check of the object afterwards. Its cases show
 * that a missing or out-of-range top-level value makes the read fail, while a bad meter or mapping
 * is left out and the read still succeeds. The last tests cover missing files, failed writes and
 * the trace output.
 */
#include <climits>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "bridge/audiodevice/AudioDeviceInfoSerializer.h"
#include "foundation/Ids.h"
#include "testing/TestSupport.h"
#include "testing/ForkedChild.h"

namespace
{
using CT = juce::AudioChannelSet::ChannelType;

// The folder comes from a macro that the build has to define; the name is resolved relative to it.
juce::File goldenFile(const char* name)
{
    return juce::File(TESSEL_AUDIODEVICE_GOLDEN_DIR).getChildFile(name);
}

// Builds three stops at x = 0, 0.5 and 1. The seeds differ by steps of 4099, more than the three
// stops, so no two seeds share a colour: seed 1, stop 2 gives 0xff000000 + 4101, written as
// "ff001005".
juce::ValueTree gradient(int seed)
{
    juce::ValueTree colour(Ids::meterColor);
    for (int stop = 0; stop < 3; ++stop)
    {
        juce::ValueTree segment(Ids::ColorSegment);
        segment.setProperty(Ids::x, stop * 0.5, nullptr);
        segment.setProperty(Ids::color, juce::String::toHexString(0xff000000 + seed * 4099 + stop), nullptr);
        colour.appendChild(segment, nullptr);
    }
    return colour;
}

// A set-up with 32 meters of mixed formats, mappings and colours.
AudioDeviceInfo richSetUp()
{
    AudioDeviceInfo info;
    info.deviceID = DeviceID::createRandom();
    // Holds the characters XML must escape (ampersand, quotes, angle brackets) and some outside
    // ASCII, which the round-trip test looks for in the raw file.
    info.displayName = "Régie & Studio \"B\" <Bühne> ✓";
    info.audioDeviceType = "CoreAudio";
    info.audioDeviceName = "Scarlett 18i20 USB";
    info.sampleRate = 96000;
    info.bufferSize = 256;
    info.numberOfChannels = 8;
    info.eNetName = "en0";
    info.danteTimeSource = 2;
    const AudioChannelSetFormat formats[] = {kFormat_Mono, kFormat_Stereo, kFormat_LCR, kFormat_5_1,
                                             kFormat_7_1_4};
    for (int i = 0; i < 32; ++i)
    {
        AudioDeviceMeterInfo m;
        m.pluginID = PluginID::createRandom();
        m.name = "Meter " + std::to_string(i) + (i % 3 == 0 ? " Bläser & Streicher" : "");
        // Must come before the mapping loop: setting the format sizes channelMapping, and the loop
        // runs over that size. On a default meter the mapping is empty and nothing would be filled
        // in.
        m.setAudioChannelSetFormat(formats[i % 5]);
        const auto types = createAudioChannelSet(m.audioChannelSetFormat).getChannelTypes();
        // Input numbers start at the meter's index and wrap at 8. Meter 7 is LCR and gets inputs
        // 7, 0 and 1; meter 4 has more than eight channels, so its first and ninth share input 4.
        for (size_t k = 0; k < m.channelMapping.size(); ++k)
            m.channelMapping[k] = {static_cast<int>((k + static_cast<size_t>(i)) % 8),
                                   types[static_cast<int>(k)]};
        m.setColor(gradient(i));
        info.meters.push_back(m);
    }
    return info;
}

// Keep dir above file: members are initialised in declaration order, and file's initialiser calls
// dir.
struct Scratch
{
    testing_support::TempDirectory dir;
    juce::File file = dir.file("settings.xml");

    // Reads into a fresh object, because deserialize adds meters to those already present.
    // Failures are recorded with EXPECT, since ASSERT cannot be used in a function that returns a
    // value; the caller then gets whatever was read.
    AudioDeviceInfo roundTrip(const AudioDeviceInfo& info)
    {
        EXPECT_TRUE(AudioDeviceInfoSerializer::serialize(info, file));
        AudioDeviceInfo back;
        EXPECT_TRUE(AudioDeviceInfoSerializer::deserialize(file, back));
        return back;
    }
};
} // namespace

TEST(AudioDeviceInfoSerializer, DefaultSetUpMatchesTheGoldenFile)
{
    Scratch s;
    // A default set-up has a null id rather than a random one, so its text is the same on every
    // run and can be compared whole, element order included.
    ASSERT_TRUE(AudioDeviceInfoSerializer::serialize(AudioDeviceInfo(), s.file));
    // The golden file was written on Linux; the device type is the platform's own.
    const auto expected = goldenFile("DefaultAudioDeviceInfo.xml")
                              .loadFileAsString()
                              .replace("\"JACK\"", juce::String("\"") + kPlatformAudioDeviceType + "\"");
    // Stops here if the golden file is missing or empty, so that an empty output cannot match an
    // empty expectation.
    ASSERT_TRUE(expected.isNotEmpty());
    EXPECT_EQ(s.file.loadFileAsString(), expected);
}

TEST(AudioDeviceInfoSerializer, RoundTripKeepsEveryItemOf32MetersInOrder)
{
    Scratch s;
    const AudioDeviceInfo info = richSetUp();
    const AudioDeviceInfo back = s.roundTrip(info);

    // Equality leaves colours out, so the loop below compares them separately. It compares XML
    // text because == on two ValueTrees asks whether they are the same object, which a tree read
    // from a file is not.
    EXPECT_TRUE(back == info);
    ASSERT_EQ(back.meters.size(), 32u);
    for (size_t i = 0; i < back.meters.size(); ++i)
        EXPECT_EQ(back.meters[i].meterColor.toXmlString(), info.meters[i].meterColor.toXmlString()) << i;
    EXPECT_EQ(back.displayName, info.displayName);

    // Markup and non-ASCII characters are written as references, never raw.
    const juce::String raw = s.file.loadFileAsString();
    // The numbers are decimal code points: 228 is ä, 252 is ü and 10003 is the check mark.
    EXPECT_TRUE(raw.contains("Bl&#228;ser &amp; Streicher"));
    EXPECT_TRUE(raw.contains("&quot;B&quot; &lt;B&#252;hne&gt; &#10003;"));
    // Iterating a juce::String yields whole code points, so an unescaped é would show up here as
    // 233 and fail the limit.
    for (auto c : raw)
        ASSERT_LT(static_cast<uint32_t>(c), 128u);
}

TEST(AudioDeviceInfoSerializer, UnassignedMappingEntriesKeepTheirPlaces)
{
    Scratch s;
    AudioDeviceInfo info;
    AudioDeviceMeterInfo m;
    m.pluginID = PluginID::createRandom();
    m.setAudioChannelSetFormat(kFormat_LCR);
    // The unassigned entry comes first and still carries input 6. If writing or reading dropped
    // it, centre and right would each move up one place and the comparison would fail.
    m.channelMapping = {{6, CT::unknown}, {3, CT::centre}, {4, CT::right}};
    info.meters.push_back(m);

    const AudioDeviceInfo back = s.roundTrip(info);
    ASSERT_EQ(back.meters.size(), 1u);
    EXPECT_EQ(back.meters[0].channelMapping, m.channelMapping);
}

TEST(AudioDeviceInfoSerializer, ReadingAppendsToWhatTheCallerPrepared)
{
    Scratch s;
    AudioDeviceInfo first = richSetUp();
    first.meters.resize(2);
    ASSERT_TRUE(AudioDeviceInfoSerializer::serialize(first, s.file));

    AudioDeviceInfo target;
    target.meters.push_back(AudioDeviceMeterInfo());
    ASSERT_TRUE(AudioDeviceInfoSerializer::deserialize(s.file, target));
    // One prepared meter plus two from the file makes three; the file's first meter therefore
    // lands at index 1.
    ASSERT_EQ(target.meters.size(), 3u);
    EXPECT_EQ(target.meters[1].pluginID, first.meters[0].pluginID);
}

TEST(AudioDeviceInfoSerializer, MalformedFiles)
{
    const std::string meterA =
        R"(<Meter><PluginID value="0102030405060708090A0B0C0D0E0F10"/><Name value="A"/>)"
        R"(<AudioChannelSetFormat value="1"/></Meter>)";
    const std::string meterB =
        R"(<Meter><PluginID value="1112131415161718191A1B1C1D1E1F20"/><Name value="B"/>)"
        R"(<AudioChannelSetFormat value="1"/></Meter>)";
    // Wraps the mapping under test as the second ChannelMapping of a stereo meter whose first one
    // is valid. A second mapping that is accepted replaces the first; one that is refused leaves
    // the first in place, which makes the two outcomes distinguishable.
    const auto stereo = [](const std::string& mapping)
    {
        return "<AudioDeviceInfo><Meters><Meter><PluginID value=\"0102030405060708090A0B0C0D0E0F10\"/>"
               "<Name value=\"S\"/><AudioChannelSetFormat value=\"2\"/><ChannelMapping>"
               "<Channel ChannelIndex=\"4\" ChannelType=\"1\"/><Channel ChannelIndex=\"5\" "
               "ChannelType=\"2\"/>"
               "</ChannelMapping><ChannelMapping>" +
               mapping + "</ChannelMapping></Meter></Meters></AudioDeviceInfo>";
    };
    // What the first mapping in stereo() reads as. Some checks below capture it by reference, so
    // it has to outlive the table.
    const AudioDeviceMeterInfo::ChannelMapping firstMapping{{4, CT::left}, {5, CT::right}};

    struct Case
    {
        const char* what;
        std::string text;
        bool result;
        // Runs after the read whether that succeeded or not. An ASSERT inside it leaves just the
        // lambda, so the remaining cases still run.
        std::function<void(const AudioDeviceInfo&)> check;
    };
    // Several numbers are picked to expose silent truncation: 4294967296 and 4294967297 are 2^32
    // and 2^32 + 1, which would become 0 and 1 if cut to 32 bits and pass for usable values. Ids
    // of the wrong length read as null, and text without digits reads as 0, both without failing
    // the read.
    const Case cases[] = {
        {"not XML", "this is <not xml", false,
         [](const AudioDeviceInfo& i) { EXPECT_EQ(i.displayName, "kept"); }},
        {"another root", R"(<Other><DisplayName value="x"/></Other>)", false,
         [](const AudioDeviceInfo& i) { EXPECT_EQ(i.displayName, "kept"); }},
        {"root without children", "<AudioDeviceInfo/>", false,
         [](const AudioDeviceInfo& i) { EXPECT_EQ(i.displayName, "kept"); }},
        {"scalar without value after an id",
         R"(<AudioDeviceInfo><DeviceID value="0102030405060708090A0B0C0D0E0F10"/><DisplayName/>)"
         R"(<SampleRate value="96000"/></AudioDeviceInfo>)",
         false,
         [](const AudioDeviceInfo& i)
         {
             // A failed read is not rolled back: the id ahead of the broken element stays, while
             // the sample rate after it is not reached and keeps its default of 48000 instead of
             // 96000.
             EXPECT_EQ(i.deviceID.toString(), "0102030405060708090A0B0C0D0E0F10");
             EXPECT_EQ(i.displayName, "kept");
             EXPECT_EQ(i.sampleRate, 48000);
         }},
        {"id of 31 characters",
         R"(<AudioDeviceInfo><DeviceID value="0102030405060708090A0B0C0D0E0F1"/></AudioDeviceInfo>)", true,
         [](const AudioDeviceInfo& i) { EXPECT_TRUE(i.deviceID.isNull()); }},
        {"id of 33 characters",
         R"(<AudioDeviceInfo><DeviceID value="0102030405060708090A0B0C0D0E0F100"/></AudioDeviceInfo>)", true,
         [](const AudioDeviceInfo& i) { EXPECT_TRUE(i.deviceID.isNull()); }},
        {"integer followed by letters",
         R"(<AudioDeviceInfo><SampleRate value=" 44100Hz"/></AudioDeviceInfo>)", true,
         [](const AudioDeviceInfo& i) { EXPECT_EQ(i.sampleRate, 44100); }},
        {"integer of letters only", R"(<AudioDeviceInfo><BufferSize value="many"/></AudioDeviceInfo>)", true,
         [](const AudioDeviceInfo& i) { EXPECT_EQ(i.bufferSize, 0); }},
        {"integer beyond int range",
         R"(<AudioDeviceInfo><SampleRate value="99999999999"/></AudioDeviceInfo>)", false,
         [](const AudioDeviceInfo& i) { EXPECT_EQ(i.sampleRate, 48000); }},
        {"smallest int", R"(<AudioDeviceInfo><NumberOfChannels value="-2147483648"/></AudioDeviceInfo>)",
         true, [](const AudioDeviceInfo& i) { EXPECT_EQ(i.numberOfChannels, INT_MIN); }},
        {"unknown element among the meters",
         "<AudioDeviceInfo><Meters>" + meterA + "<Stray/>" + meterB + "</Meters></AudioDeviceInfo>", true,
         [](const AudioDeviceInfo& i)
         {
             // The stray element is skipped and loading goes on, so B follows A.
             ASSERT_EQ(i.meters.size(), 2u);
             EXPECT_EQ(i.meters[1].name, "B");
         }},
        {"meter whose name lacks its value",
         "<AudioDeviceInfo><Meters><Meter><PluginID "
         "value=\"0102030405060708090A0B0C0D0E0F10\"/><Name/></Meter>" +
             meterB + "</Meters></AudioDeviceInfo>",
         true,
         [](const AudioDeviceInfo& i)
         {
             // A meter with an unreadable part is dropped whole, yet the read returns true and B
             // becomes the first meter.
             ASSERT_EQ(i.meters.size(), 1u);
             EXPECT_EQ(i.meters[0].name, "B");
         }},
        {"meter format beyond int range",
         "<AudioDeviceInfo><Meters><Meter><Name value=\"X\"/><AudioChannelSetFormat "
         "value=\"4294967297\"/></Meter>" +
             meterB + "</Meters></AudioDeviceInfo>",
         true, [](const AudioDeviceInfo& i) { ASSERT_EQ(i.meters.size(), 1u); }},
        {"meter without format",
         R"(<AudioDeviceInfo><Meters><Meter><Name value="N"/><ChannelMapping>)"
         R"(<Channel ChannelIndex="3" ChannelType="3"/></ChannelMapping></Meter></Meters></AudioDeviceInfo>)",
         true,
         [](const AudioDeviceInfo& i)
         {
             // The meter survives with the default mono format, but the channel listed in the file
             // is not taken over.
             ASSERT_EQ(i.meters.size(), 1u);
             EXPECT_EQ(i.meters[0].audioChannelSetFormat, kFormat_Mono);
             EXPECT_TRUE(i.meters[0].channelMapping.empty());
         }},
        {"channel type the format lacks", stereo(R"(<Channel ChannelIndex="6" ChannelType="5"/>)"), true,
         [&](const AudioDeviceInfo& i) { EXPECT_EQ(i.meters.at(0).channelMapping, firstMapping); }},
        {"incomplete channel",
         stereo(R"(<Channel ChannelIndex="6" ChannelType="1"/><Channel ChannelIndex="7"/>)"), true,
         [&](const AudioDeviceInfo& i) { EXPECT_EQ(i.meters.at(0).channelMapping, firstMapping); }},
        {"channel index beyond int range", stereo(R"(<Channel ChannelIndex="4294967296" ChannelType="1"/>)"),
         true, [&](const AudioDeviceInfo& i) { EXPECT_EQ(i.meters.at(0).channelMapping, firstMapping); }},
        {"negative channel index", stereo(R"(<Channel ChannelIndex="-1" ChannelType="1"/>)"), true,
         [&](const AudioDeviceInfo& i) { EXPECT_EQ(i.meters.at(0).channelMapping, firstMapping); }},
        {"more channels than the format",
         stereo(R"(<Channel ChannelIndex="1" ChannelType="1"/>)"
                R"(<Channel ChannelIndex="2" ChannelType="2"/>)"
                R"(<Channel ChannelIndex="3" ChannelType="2"/>)"),
         true,
         [](const AudioDeviceInfo& i)
         {
             // The second mapping replaces {4, 5} with its first two channels; the third exceeds
             // what stereo holds and is cut off.
             EXPECT_EQ(i.meters.at(0).channelMapping,
                       (AudioDeviceMeterInfo::ChannelMapping{{1, CT::left}, {2, CT::right}}));
         }},
    };

    for (const auto& c : cases)
    {
        Scratch s;
        ASSERT_TRUE(s.file.replaceWithText(juce::String::fromUTF8(c.text.c_str())));
        AudioDeviceInfo info;
        // A marker that shows whether the read touched the name; it differs from any name in the
        // texts.
        info.displayName = "kept";
        EXPECT_EQ(AudioDeviceInfoSerializer::deserialize(s.file, info), c.result) << c.what;
        // Names the case in failures raised inside check, whose own assertions do not mention it.
        SCOPED_TRACE(c.what);
        c.check(info);
    }
}

TEST(AudioDeviceInfoSerializer, MissingFilesReadAsFalseAndChangeNothing)
{
    testing_support::TempDirectory dir;
    AudioDeviceInfo info;
    info.displayName = "kept";
    EXPECT_FALSE(AudioDeviceInfoSerializer::deserialize(dir.file("absent.xml"), info));
    // A default-constructed juce::File has no path at all, unlike the absent file above, which has
    // a valid one.
    EXPECT_FALSE(AudioDeviceInfoSerializer::deserialize(juce::File(), info));
    EXPECT_EQ(info.displayName, "kept");
}

TEST(AudioDeviceInfoSerializer, FailedWriteIsReportedAndLeavesTheTargetAlone)
{
    testing_support::TempDirectory dir;
    // The parent is a file: nothing can be created there.
    const auto blocker = dir.file("plain-file");
    ASSERT_TRUE(blocker.replaceWithText("x"));
    EXPECT_FALSE(AudioDeviceInfoSerializer::serialize(richSetUp(), blocker.getChildFile("settings.xml")));

    // The target is a folder that is not empty: the finished temporary file cannot replace it.
    const auto folder = dir.file("folder.xml");
    // Creating the child also creates folder.xml as a directory around it.
    ASSERT_TRUE(folder.getChildFile("keep").create());
    EXPECT_FALSE(AudioDeviceInfoSerializer::serialize(richSetUp(), folder));
    // The count below is 1 for plain-file: findFiles leaves out the directory, and its child lies
    // one level deeper.
    EXPECT_TRUE(folder.isDirectory());
    // No temporary file is left behind.
    EXPECT_EQ(dir.get().getNumberOfChildFiles(juce::File::findFiles), 1);
}

TEST(AudioDeviceInfoSerializer, BrokenInputIsTraced)
{
    testing_support::TempDirectory dir;
    const auto notXml = dir.file("broken.xml");
    const auto stray = dir.file("stray.xml");
    ASSERT_TRUE(notXml.replaceWithText("<AudioDeviceInfo><DeviceID"));
    // Combines an element to skip, a valid meter and a sample rate of 2^32, so one read produces
    // both messages.
    ASSERT_TRUE(stray.replaceWithText("<AudioDeviceInfo><Meters><Stray/><Meter><Name value=\"A\"/></Meter>"
                                      "</Meters><SampleRate value=\"4294967296\"/></AudioDeviceInfo>"));
    // Both reads go into one trace, so the searches below cover them together.
    const std::string trace = testing_support::traceOf(
        [&]
        {
            AudioDeviceInfo info;
            AudioDeviceInfoSerializer::deserialize(notXml, info);
            AudioDeviceInfoSerializer::deserialize(stray, info);
        });
    EXPECT_NE(trace.find("AudioDeviceInfoSerializer::deserialize - failed, cannot parse XML"),
              std::string::npos)
        << trace;
    const auto first = trace.find("loadMeters - unknown elementL");
    // Has to stop the test on failure: npos + 1 wraps to 0, and the next search would then find
    // nothing and pass without meaning.
    ASSERT_NE(first, std::string::npos) << trace;
    // Searching on from just past the first hit proves there is exactly one message, so the valid
    // Meter is not reported as unknown.
    EXPECT_EQ(trace.find("loadMeters - unknown elementL", first + 1), std::string::npos) << trace;
    EXPECT_NE(trace.find("SampleRate value out of range: 4294967296"), std::string::npos) << trace;
}
