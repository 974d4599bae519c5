/*
 * Saves and restores an instance's settings as the chunk a host stores, and checks what both
 * directions promise. The fixture builds a processor with recognisable settings; its tests either
 * take a chunk from getStateInformation or build one by hand with chunkOf, feed it to
 * setStateInformation, and then look at the settings tree, the track name and the cached members.
 * Cases that could bring down the process, or whose trace output matters, run in a child whose
 * result and trace the parent checks. The last two tests use PluginSettings alone, without a
 * processor, to pin down its defaults and its repair of a missing colour.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "display/MeterSettingDefaults.h"
#include "display/QVRColours.h"
#include "foundation/Ids.h"
#include "plugin/tests/ProcessorTestSupport.h"
#include "testing/ForkedChild.h"

namespace
{
// Builds a chunk by hand: a four-byte magic, a four-byte length, the UTF-8 text, then an optional
// zero byte. lengthAdjust changes only the length field, never the text, so a caller can make the
// two disagree. The zero byte is not counted in the length.
juce::MemoryBlock chunkOf(const juce::String& xmlText, int lengthAdjust = 0, bool terminator = true)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    // writeInt stores the low byte first, so this number lands in the chunk as the bytes 56 43 32
    // 21, which read "VC2!".
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(xmlText.getNumBytesAsUTF8()) + lengthAdjust);
    out.write(xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
    if (terminator)
        out.writeByte(0);
    // The stream grows its block in larger steps than it needs; flushing trims the block to the
    // bytes written. Without it the block could be returned with surplus bytes at its end, and the
    // tests that depend on the chunk's exact size would check something else.
    out.flush();
    return block;
}

// Finds the gradient by the number 0 in its tuple, not by its place in the table. The tests below
// expect this gradient wherever a colour is missing or invalid. If no entry carries 0, the result
// is an invalid tree.
juce::ValueTree rainbow()
{
    QVRColours::initMeterColors();
    for (const auto& definition : QVRColours::gradientDefinitions_)
        if (std::get<0>(definition) == 0)
            return std::get<2>(definition);
    return {};
}

class PluginStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The name and the width of 700 differ from what a new instance has (the default width is
        // 550), so a test can tell kept settings from settings that fell back to defaults.
        processor = std::make_unique<QVRMeterAudioProcessor>();
        settings().setProperty(Ids::customTrackName, "Lead Vox", nullptr);
        settings().setProperty(Ids::windowWidth, 700, nullptr);
        juce::ValueTree peak = std::get<2>(QVRColours::gradientDefinitions_[1]);
        processor->getPluginSettings().setPluginColor(peak);
    }

    // Returns the live tree, not a snapshot: a test that compares before and after must take
    // createCopy() first.
    juce::ValueTree& settings() { return processor->getPluginSettings().settings_; }

    std::unique_ptr<QVRMeterAudioProcessor> processor;
};

TEST_F(PluginStateTest, ChunkLayoutAndRoundTrip)
{
    // Starts with content already in the block: saving has to replace it, since the magic is
    // expected at offset 0 and not after these 11 bytes.
    juce::MemoryBlock chunk;
    chunk.append("stale bytes", 11);
    processor->getStateInformation(chunk);

    ASSERT_GT(chunk.getSize(), 9u);
    const auto* bytes = static_cast<const char*>(chunk.getData());
    EXPECT_EQ(std::memcmp(bytes, "VC2!", 4), 0);
    // The 9 bytes outside the text are 4 of magic, 4 of length and 1 closing zero. A chunk of 209
    // bytes therefore has to carry 200 in its length field.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), chunk.getSize() - 9);
    EXPECT_EQ(bytes[chunk.getSize() - 1], 0);
    const juce::String text = juce::String::fromUTF8(bytes + 8, static_cast<int>(chunk.getSize() - 9));
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TesselMeterSettings><settings"));
    EXPECT_FALSE(text.containsChar('\n'));
    EXPECT_FALSE(text.contains("BallisticsTypeID")) << "parameters are not part of the state";

    auto restored = std::make_unique<QVRMeterAudioProcessor>();
    restored->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    auto& tree = restored->getPluginSettings().settings_;
    // isEquivalentTo compares types, properties and children by value, so it holds for two
    // separate trees; both are printed when it fails.
    EXPECT_TRUE(tree.isEquivalentTo(settings())) << tree.toXmlString() << settings().toXmlString();
    EXPECT_EQ(restored->getTrackName(), "Lead Vox");

    // The colour member follows the restored child.
    juce::ValueTree colour;
    restored->getPluginSettings().getPluginColor(colour);
    EXPECT_TRUE(compare(colour, std::get<2>(QVRColours::gradientDefinitions_[1])));
    // Comparing two ValueTrees with == asks whether they refer to the same node, not whether they
    // look alike. A mere copy of the restored child would fail here.
    EXPECT_EQ(colour, tree.getChildWithName(Ids::meterColor));
}

TEST_F(PluginStateTest, RejectedChunksLeaveTheStateUnchanged)
{
    // Every case is compared with this one copy, so a chunk that slipped through would also show
    // up in the cases after it.
    const auto before = settings().createCopy();
    const juce::String good = "<?xml version=\"1.0\"?><TesselMeterSettings><settings customTrackName=\"X\"/>"
                              "</TesselMeterSettings>";
    auto wrongMagic = chunkOf(good);
    static_cast<char*>(wrongMagic.getData())[0] = 'W';
    auto eightBytes = chunkOf(good);
    // Leaves the magic and a length field that still announces the whole text, with no text behind
    // them.
    eightBytes.setSize(8);

    struct RejectCase
    {
        const char* name;
        juce::MemoryBlock chunk;
    };
    // The two length cases cancel the text's own byte count n: n - n gives 0, and n - n - 5 gives
    // -5. Most cases carry the name "X", so an accepted chunk would replace "Lead Vox".
    const RejectCase cases[] = {
        {"empty", juce::MemoryBlock()},
        {"eight bytes", eightBytes},
        {"wrong magic", wrongMagic},
        {"zero length", chunkOf(good, -static_cast<int>(good.getNumBytesAsUTF8()))},
        {"negative length", chunkOf(good, -static_cast<int>(good.getNumBytesAsUTF8()) - 5)},
        {"unterminated attribute",
         chunkOf("<TesselMeterSettings><settings customTrackName=\"X/></TesselMeterSettings>")},
        {"no element", chunkOf("<?xml version=\"1.0\"?> &amp;")},
        {"wrong root", chunkOf("<OtherSettings><settings customTrackName=\"X\"/></OtherSettings>")},
        {"wrong child",
         chunkOf("<TesselMeterSettings><config customTrackName=\"X\"/></TesselMeterSettings>")},
        {"no child", chunkOf("<TesselMeterSettings/>")},
        {"not xml", chunkOf("just text")},
    };
    for (const auto& c : cases)
    {
        processor->setStateInformation(c.chunk.getData(), static_cast<int>(c.chunk.getSize()));
        EXPECT_TRUE(settings().isEquivalentTo(before)) << c.name;
        EXPECT_EQ(processor->getTrackName().toStdString(), "Lead Vox") << c.name;
    }
}

// Letter case of the two element names does not matter; a missing colour becomes the
// default gradient, a missing scale the default scale.
TEST_F(PluginStateTest, MissingChildrenGetTheirDefaults)
{
    const auto chunk = chunkOf("<tesselmetersettings><SETTINGS customTrackName=\"Bass\" sampleOffset=\"12\"/>"
                               "</tesselmetersettings>");
    processor->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));

    auto& tree = settings();
    EXPECT_EQ(tree.getType(), Ids::settings);
    EXPECT_EQ(processor->getTrackName(), "Bass");
    // Restoring replaces the tree and does not merge into it: the 700 set by the fixture is gone,
    // and the cached width falls back to its default.
    EXPECT_FALSE(tree.hasProperty(Ids::windowWidth));
    EXPECT_EQ(static_cast<int>(processor->getPluginSettings().windowWidth_.get()), 550);

    const auto colour = tree.getChildWithName(Ids::meterColor);
    ASSERT_TRUE(colour.isValid());
    EXPECT_TRUE(compare(colour, rainbow()));
    EXPECT_EQ(processor->getPluginSettings().meterColor_, colour);

    const auto scaling = tree.getChildWithName(Ids::meterScaling);
    ASSERT_TRUE(scaling.isValid());
    EXPECT_TRUE(scaling.isEquivalentTo(
        MeterSettingDefaults::toValueTree(MeterSettingDefaults::getDbMarks(MarkIncrements(3)))));
    EXPECT_EQ(processor->getPluginSettings().meterScaling_, scaling);
}

// The reader never goes past the chunk: a length field larger than the chunk parses what
// is there, and a chunk cut before its zero byte is still read.
TEST_F(PluginStateTest, LengthFieldBeyondTheChunkReadsOnlyWhatIsPresent)
{
    const juce::String text =
        "<TesselMeterSettings><settings customTrackName=\"Keys\"/></TesselMeterSettings>";
    // The length field claims 100,000 bytes more than the text has, and the closing zero is left
    // out as well.
    auto longLength = chunkOf(text, 100000, false);
    // Copy into an exactly sized heap block so AddressSanitizer sees any overread.
    std::vector<char> exact(static_cast<const char*>(longLength.getData()),
                            static_cast<const char*>(longLength.getData()) + longLength.getSize());
    processor->setStateInformation(exact.data(), static_cast<int>(exact.size()));
    EXPECT_EQ(processor->getTrackName(), "Keys");

    // Here the length field is right and only the closing zero is absent.
    const auto noTerminator =
        chunkOf("<TesselMeterSettings><settings customTrackName=\"Pad\"/></TesselMeterSettings>", 0, false);
    std::vector<char> exact2(static_cast<const char*>(noTerminator.getData()),
                             static_cast<const char*>(noTerminator.getData()) + noTerminator.getSize());
    processor->setStateInformation(exact2.data(), static_cast<int>(exact2.size()));
    EXPECT_EQ(processor->getTrackName(), "Pad");
}

// A saved state from a damaged session, nested 200,000 deep, would overflow the parser's stack
// inside the host: it is refused, the settings stay, and the trace says why.
TEST_F(PluginStateTest, AStateNestedTooDeeplyIsRefusedWithoutCrashingTheHost)
{
    const auto before = settings().createCopy();
    // Opening and closing tags balance, so depth is the only thing wrong with this text.
    const auto chunk =
        chunkOf("<TesselMeterSettings><settings customTrackName=\"X\">" +
                juce::String::repeatedString("<a>", 200000) + juce::String::repeatedString("</a>", 200000) +
                "</settings></TesselMeterSettings>");
    // A stack overflow would end the child and not the whole test run; the parent then reports the
    // child's outcome.
    const auto child = testing_support::runInChild(
        [&]
        {
            processor->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
            EXPECT_TRUE(settings().isEquivalentTo(before));
            EXPECT_EQ(processor->getTrackName().toStdString(), "Lead Vox");
        },
        true);
    EXPECT_TRUE(child.passed) << child.outcome;
    EXPECT_NE(child.trace.find("the saved state nests its elements more than 100 levels deep"),
              std::string::npos)
        << child.trace;
}

// A restored session sizes the metering delay by its offset at the next prepare: one the
// delay cannot serve is refused (the instance meters without one) and traced, and the
// prepare after it allocates no more than the bound allows.
TEST_F(PluginStateTest, ARestoredOffsetTheDelayCannotServeIsRefused)
{
    struct Case
    {
        const char* offset;
        int expected;
    };
    // 384000 is the last offset accepted and 384001 the first one too large; -5 lies below the
    // range.
    const Case cases[] = {
        {"12", 12},        {"384000", MeteringDelay::kMaxDelay},
        {"384001", 0},     {"100000000", 0},
        {"1000000000", 0}, {"99999999999", 0}, // beyond the int range: no wrap into a plausible offset
        {"-5", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.offset);
        const auto chunk = chunkOf(juce::String("<TesselMeterSettings><settings sampleOffset=\"") + c.offset +
                                   "\"/></TesselMeterSettings>");
        const auto child = testing_support::runInChild(
            [&]
            {
                processor->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
                processor->dispatchPendingMessages(); // the instance follows its restored settings
                EXPECT_EQ(processor->getSampleOffset(), c.expected);
                plugin_test::prepare(*processor, 2, 48000.0, 512);
                // The tree keeps what the session said: the host saves it back unchanged.
                EXPECT_EQ(settings().getProperty(Ids::sampleOffset).toString(), c.offset);
            },
            true);
        EXPECT_TRUE(child.passed) << child.outcome;
        const bool refused =
            child.trace.find("samples is outside 0..384000; metering without an offset") != std::string::npos;
        // Works because an expected 0 here always means a refusal. A case with the offset "0"
        // would not fit: it is inside the range, so it would yield 0 without the trace line.
        EXPECT_EQ(refused, c.expected == 0) << child.trace;
    }
}

TEST_F(PluginStateTest, RestoreAnnouncesItselfThroughTheChangeBroadcaster)
{
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback(juce::ChangeBroadcaster*) override { ++calls; }
        int calls = 0;
    } counter;
    processor->addChangeListener(&counter);

    juce::MemoryBlock chunk;
    processor->getStateInformation(chunk);
    processor->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    // Change messages are delivered later on the message thread, so the listener hears nothing
    // until pending messages are dispatched. One restore has to arrive as exactly one call.
    processor->dispatchPendingMessages();
    EXPECT_EQ(counter.calls, 1);
    // The counter is destroyed at the end of this test, before the fixture's processor, so it must
    // be unregistered first.
    processor->removeChangeListener(&counter);
}

//==============================================================================

TEST(PluginSettingsTest, NewTreeHasDefaultScaleThenRainbowAndNoProperties)
{
    PluginSettings settings;
    ASSERT_EQ(settings.settings_.getType(), Ids::settings);
    // Defaults stay out of the tree: the cached members below read 550 and 450 while the tree
    // holds no property for them.
    EXPECT_EQ(settings.settings_.getNumProperties(), 0);
    ASSERT_EQ(settings.settings_.getNumChildren(), 2);
    EXPECT_EQ(settings.settings_.getChild(0).getType(), Ids::meterScaling);
    EXPECT_EQ(settings.settings_.getChild(1).getType(), Ids::meterColor);
    EXPECT_TRUE(compare(settings.settings_.getChild(1), rainbow()));
    EXPECT_GT(settings.settings_.getChild(0).getNumChildren(), 0);
    EXPECT_EQ(static_cast<int>(settings.windowWidth_.get()), 550);
    EXPECT_EQ(static_cast<int>(settings.windowHeight_.get()), 450);
    EXPECT_TRUE(settings.settings_.getProperty(Ids::windowWidth).isVoid());
}

TEST(PluginSettingsTest, ColourRepairAndInvalidGradient)
{
    PluginSettings settings;
    // With the colour child removed, getPluginColor has to do more than return the default: it
    // puts the gradient back into the tree and hands out that same node.
    settings.settings_.removeChild(settings.settings_.getChildWithName(Ids::meterColor), nullptr);
    juce::ValueTree colour;
    settings.getPluginColor(colour);
    EXPECT_TRUE(compare(colour, rainbow()));
    EXPECT_EQ(colour, settings.settings_.getChildWithName(Ids::meterColor));

    settings.setPluginColor(juce::ValueTree());
    EXPECT_TRUE(compare(settings.settings_.getChildWithName(Ids::meterColor), rainbow()));

    // Unlike an invalid colour, an empty scale is not swapped for the default, which would bring
    // marks with it.
    settings.setMeterScaling({});
    EXPECT_EQ(settings.settings_.getChildWithName(Ids::meterScaling).getNumChildren(), 0);
}
} // namespace
