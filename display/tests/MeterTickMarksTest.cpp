/*
 * Checks a column of scale labels through what can be read back from it: texts, visibility,
 * bounds, fonts and painted pixels. A test gives the scaler a numbered scale or a hand-written
 * table, builds the column on it and compares the labels with the table. Labels are created from
 * the marks the scaler holds at construction. A later change of scale only moves, shows or hides
 * those labels, and updateTickMarks() replaces them. The last tests cover the column's
 * subscriptions to the scaler's two events and its painting.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <juce_gui_basics/juce_gui_basics.h>

#include "display/MeterSettingDefaults.h"
#include "display/MeterTickMarks.h"
#include "display/QVRColours.h"

// Everything here works on components that are never put on screen: painting goes into
// an image, so no display is needed.

namespace
{
// No range check happens here: the number reaches the scaler as it is.
MarkIncrements key(int value)
{
    return static_cast<MarkIncrements>(value);
}

std::vector<juce::String> texts(const MeterTickMarks& marks)
{
    std::vector<juce::String> result;
    for (const auto* label : marks.getTickLabels())
        result.push_back(label->getText());
    return result;
}

// isVisible() reads the label's own flag and not whether it is on screen, so it also works for a
// column that has no window.
std::vector<bool> visibility(const MeterTickMarks& marks)
{
    std::vector<bool> result;
    for (const auto* label : marks.getTickLabels())
        result.push_back(label->isVisible());
    return result;
}

class MeterTickMarksTest : public ::testing::Test
{
protected:
    // Lives in the fixture and so outlasts the columns, which are locals of the test bodies and
    // subscribe to its events.
    MeterDisplayScaler scaler;
};
} // namespace

TEST_F(MeterTickMarksTest, scale3GivesElevenVisibleLabelsWithoutSizeUntilLaidOut)
{
    scaler.setDbMarks(key(3));
    MeterTickMarks marks(scaler);
    EXPECT_EQ(marks.getWidth(), 100);
    EXPECT_EQ(marks.getHeight(), 360);
    EXPECT_EQ(texts(marks), (std::vector<juce::String>{"0", "-10", "-20", "-30", "-40", "-50", "-60", "-70",
                                                       "-80", "-90", "-Inf"}));
    EXPECT_EQ(visibility(marks), std::vector<bool>(11, true));
    for (const auto* label : marks.getTickLabels())
    {
        // The column already has its default size, but no layout has run for the labels yet.
        EXPECT_TRUE(label->getBounds().isEmpty());
        EXPECT_EQ(label->getParentComponent(), &marks);
        EXPECT_EQ(label->findColour(juce::Label::textColourId), QVRColours::sTickMarksColor);
        // A scale of 1.0 forbids squeezing the text horizontally, and the zero border checked next
        // lets it start right at the label's left edge.
        EXPECT_EQ(label->getMinimumHorizontalScale(), 1.0f);
        EXPECT_EQ(label->getBorderSize(), juce::BorderSize<int>(0));
        EXPECT_EQ(label->getJustificationType(), juce::Justification(juce::Justification::centredLeft));
    }
}

TEST_F(MeterTickMarksTest, labelTextsComeFromCustomLabelsOrTheLevel)
{
    // The third value of a row is the mark's place as a fraction of the height, 0 at the top and 1
    // at the bottom. The rows cover a whole level, a fractional one, a custom text that replaces
    // -10, and -100, which reads "-Inf".
    scaler.setDbMarks(std::vector<TickMarkData>{
        {0.0f, "", 0.0f}, {-2.5f, "", 0.1f}, {-10.0f, "T", 0.2f}, {-100.0f, "", 1.0f}});
    MeterTickMarks marks(scaler);
    EXPECT_EQ(texts(marks), (std::vector<juce::String>{"0", "-2.5", "T", "-Inf"}));
}

TEST_F(MeterTickMarksTest, labelsPilingUpAtEitherEndShowOnlyTheInnermost)
{
    const struct
    {
        const char* what;
        std::vector<TickMarkData> table;
        // One flag per row of the table. With 6, 3 and 0 dB all at place 0.0 only the last stays;
        // with -60 and -100 both at 1.0 only -60 stays. A place of 0.9999 is no pile-up, and a
        // level above 0 dB is hidden even at 0.1, where it stands alone.
        std::vector<bool> shown;
    } cases[] = {
        {"three at the top",
         {{6.0f, "", 0.0f}, {3.0f, "", 0.0f}, {0.0f, "", 0.0f}, {-50.0f, "", 0.5f}, {-100.0f, "", 1.0f}},
         {false, false, true, true, true}},
        {"two at the bottom",
         {{0.0f, "", 0.0f}, {-30.0f, "", 0.5f}, {-60.0f, "", 1.0f}, {-100.0f, "", 1.0f}},
         {true, true, true, false}},
        {"just above the bottom is not the bottom",
         {{0.0f, "", 0.0f}, {-60.0f, "", 0.9999f}, {-100.0f, "", 1.0f}},
         {true, true, true}},
        {"above 0 dB away from the top",
         {{3.0f, "", 0.1f}, {-50.0f, "", 0.5f}, {-100.0f, "", 1.0f}},
         {false, true, true}},
        {"scale 12 shows all", MeterSettingDefaults::getDbMarks(key(12)), std::vector<bool>(12, true)},
        {"scale 17 shows all", MeterSettingDefaults::getDbMarks(key(17)), std::vector<bool>(21, true)},
    };
    for (const auto& c : cases)
    {
        // The column of the previous round is already destroyed here, so each table is met by a
        // newly built column and not by one that adapts to a change.
        scaler.setDbMarks(c.table);
        MeterTickMarks marks(scaler);
        EXPECT_EQ(visibility(marks), c.shown) << c.what;
    }
}

TEST_F(MeterTickMarksTest, labelsGrowWithTheScaleHeight)
{
    const struct
    {
        float areaHeight;
        // Expected label heights are 6 % of the area height less 2: 0.06 * 400 = 24 and 0.06 *
        // 1000 = 60. The font is a quarter of that but at least 12: 60 / 4 = 15, while 24 / 4 = 6
        // becomes 12.
        int labelHeight;
        float fontHeight;
    } cases[] = {{402.0f, 24, 12.0f}, {1002.0f, 60, 15.0f}, {102.0f, 6, 12.0f}, {2002.0f, 120, 30.0f}};
    scaler.setDbMarks(key(3));
    MeterTickMarks marks(scaler);
    for (const auto& c : cases)
    {
        marks.scaleArea_ = {4.4f, 10.0f, 30.6f, c.areaHeight};
        // A column tall enough for every label: none is held inside its edges here.
        marks.setSize(40, juce::roundToInt(c.areaHeight) + 10 + c.labelHeight);
        // Writing scaleArea_ triggers nothing, and setSize() lays out only if the size changes, so
        // the layout is requested explicitly.
        marks.resized();
        const float h = c.areaHeight - 2.0f;
        for (size_t i = 0; i < marks.getTickLabels().size(); ++i)
        {
            const auto* label = marks.getTickLabels()[i];
            const float level = scaler.getDbMarks()[i].levelDb;
            EXPECT_EQ(label->getHeight(), c.labelHeight) << c.areaHeight;
            EXPECT_EQ(label->getFont().getHeight(), c.fontHeight) << c.areaHeight;
            // The area's fractional edges end up on whole pixels: x 4.4 becomes 4 and width 30.6
            // becomes 31.
            EXPECT_EQ(label->getX(), 4);
            EXPECT_EQ(label->getWidth(), 31);
            // Centred on the mark, but its text never above the column's top edge.
            const int centred = juce::roundToInt(-level / 100.0f * h + 10.0f) - c.labelHeight / 2;
            const int textHeight = std::min(c.labelHeight, static_cast<int>(std::ceil(c.fontHeight)));
            // The label box may rise above the column by the empty space over its text. At 2002
            // the 0 dB label would start at 10 - 60 = -50, but its 30 pixel text leaves (120 - 30)
            // / 2 = 45 above it, so it is held at -45. At 402 the limit is -6 and the centred -2
            // stands.
            EXPECT_EQ(label->getY(), std::max(centred, -((c.labelHeight - textHeight) / 2)))
                << c.areaHeight << " level " << level;
        }
    }
}

TEST_F(MeterTickMarksTest, scaleEventsMoveLabelsAndRebuildOnlyOnRequest)
{
    scaler.setDbMarks(key(3));
    MeterTickMarks marks(scaler);
    marks.scaleArea_ = {0.0f, 0.0f, 100.0f, 402.0f};
    marks.resized();
    // Kept to prove that a scale event reuses the label object. It is not used after
    // updateTickMarks(), which builds a new set.
    const auto* minus50 = marks.getTickLabels()[5];
    EXPECT_EQ(minus50->getY(), 200 - 12);

    // A scale whose -50 mark sits at a quarter and whose top labels pile up.
    scaler.setDbMarks(std::vector<TickMarkData>{
        {-10.0f, "", 0.0f}, {-20.0f, "", 0.0f}, {-50.0f, "", 0.25f}, {-100.0f, "", 1.0f}});
    // Same labels and texts, new positions and visibility.
    ASSERT_EQ(marks.getTickLabels().size(), 11u);
    // From here until the rebuild, label i no longer belongs to mark i of the scaler: labels find
    // their new place by level. -50 is the third mark now, at 0.25 * 400 = 100, yet still the
    // sixth label.
    EXPECT_EQ(marks.getTickLabels()[5], minus50);
    EXPECT_EQ(minus50->getText(), "-50");
    EXPECT_EQ(minus50->getY(), 100 - 12);
    EXPECT_FALSE(marks.getTickLabels()[0]->isVisible()); // 0 dB is above the shown range now
    EXPECT_FALSE(marks.getTickLabels()[1]->isVisible()); // -10 piles up under -20 at the top
    EXPECT_TRUE(marks.getTickLabels()[2]->isVisible());  // -20 is the innermost top label

    marks.updateTickMarks();
    EXPECT_EQ(texts(marks), (std::vector<juce::String>{"-10", "-20", "-50", "-Inf"}));
    EXPECT_EQ(visibility(marks), (std::vector<bool>{false, true, true, true}));
    // The child count equals the label count, so the old labels have left the column too.
    EXPECT_EQ(marks.getNumChildComponents(), 4);
    // The rebuild also lays out the new labels; no resized() call is needed in between.
    EXPECT_EQ(marks.getTickLabels()[2]->getBounds(), juce::Rectangle<int>(0, 100 - 12, 100, 24));
}

TEST_F(MeterTickMarksTest, doubleClickOnALabelDoesNothing)
{
    scaler.setDbMarks(key(3));
    MeterTickMarks marks(scaler);
    auto* label = marks.getTickLabels()[0];
    label->setEditable(false, true); // even a label that would edit on double click
    const auto& source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent click(source, {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, label, label,
                                 juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 2, false);
    // The handler is called directly with a click count of 2, as no window delivers mouse input
    // here.
    label->mouseDoubleClick(click);
    EXPECT_FALSE(label->isBeingEdited());
}

TEST_F(MeterTickMarksTest, destroyedColumnNoLongerHearsTheScaler)
{
    scaler.setDbMarks(key(3));
    auto marks = std::make_unique<MeterTickMarks>(scaler);
    EXPECT_EQ(scaler.getMarksChangedEvent().size(), 1u);
    EXPECT_EQ(scaler.getMarksChangedLateEvent().size(), 1u);
    marks.reset();
    EXPECT_EQ(scaler.getMarksChangedEvent().size(), 0u);
    EXPECT_EQ(scaler.getMarksChangedLateEvent().size(), 0u);
    // With both subscriptions gone, this change must not reach the freed column.
    scaler.setDbMarks(key(5));
}

TEST_F(MeterTickMarksTest, columnDestroyedByAnEarlierSubscriberIsNotCalledLate)
{
    // The owner tears a column down in its own scale callback, before the column's
    // late callback would run.
    scaler.setDbMarks(key(3));
    picoevents::ScopedCallbacksHolder owner;
    std::unique_ptr<MeterTickMarks> marks;
    // Subscribed before the column exists, so this callback runs ahead of the column's own in the
    // same event.
    owner.add(scaler.getMarksChangedEvent().add([&marks] { marks.reset(); }));
    marks = std::make_unique<MeterTickMarks>(scaler);
    scaler.setDbMarks(key(4));
    EXPECT_EQ(marks, nullptr);
    EXPECT_EQ(scaler.getMarksChangedLateEvent().size(), 0u);
}

TEST_F(MeterTickMarksTest, paintsBackgroundAndTheVisibleLabels)
{
    scaler.setDbMarks(key(3));
    MeterTickMarks marks(scaler);
    marks.setSize(60, 402);
    marks.scaleArea_ = {0.0f, 0.0f, 60.0f, 402.0f};
    marks.resized();

    juce::Image image(juce::Image::ARGB, 60, 402, true);
    {
        // The inner scope ends the Graphics before any pixel is read.
        juce::Graphics g(image);
        marks.paintEntireComponent(g, false);
    }
    const auto background = QVRColours::sBackgroundColour;
    const auto rowHasText = [&image, background](int y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y) != background)
                return true;
        return false;
    };
    // The image started out transparent, so this colour can only come from the column's own
    // painting.
    EXPECT_EQ(image.getPixelAt(59, 0), background);
    // Text around every mark from -10 to -90 (at 40, 80, ... 360), nothing halfway between.
    for (int i = 1; i <= 9; ++i)
    {
        bool found = false;
        for (int y = 40 * i - 6; y <= 40 * i + 6 && !found; ++y)
            found = rowHasText(y);
        EXPECT_TRUE(found) << "label " << -10 * i;
        // For i = 9 this is row 380, between -90 and the "-Inf" label at 400.
        EXPECT_FALSE(rowHasText(40 * i + 20)) << "between " << -10 * i << " and " << -10 * (i + 1);
    }

    // A hidden label leaves its place empty.
    marks.getTickLabels()[5]->setVisible(false);
    // Without clearing, the text of the first painting would still be found.
    image.clear(image.getBounds());
    {
        juce::Graphics g(image);
        marks.paintEntireComponent(g, false);
    }
    // Label 5 is -50 at row 200; the rows are the same 6 to either side as above.
    for (int y = 194; y <= 206; ++y)
        EXPECT_FALSE(rowHasText(y)) << y;
}
