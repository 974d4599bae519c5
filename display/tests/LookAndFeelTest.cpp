/*
 * Draws widgets and window parts into images that start fully transparent, then compares single
 * pixels with the expected colours. The fixture owns one look and feel and one text button; button
 * tests set the button's state first and then call renderButton, which attaches the two and takes
 * the picture. The window, corner and table tests skip the widget's own painting and call the look
 * and feel's draw methods on an image. Every coordinate depends on the sizes set in the same test,
 * so a change of size means working out the pixels again.
 */
#include <memory>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "display/QVRColours.h"
#include "display/QVRLookAndFeel.h"
#include "display/QVRToggleButton.h"
#include "display/tests/WidgetTestSupport.h"

// Pixels of buttons, toggles and window parts drawn by the system's look and feel.

using widget_test::render;
using widget_test::RepaintSpy;

namespace
{
class LookAndFeelTest : public ::testing::Test
{
protected:
    // The button refers to lookAndFeel without owning it. Members go in reverse order of
    // declaration, so the button is destroyed before the look and feel; keep that order if members
    // are added.
    ~LookAndFeelTest() override { button.setLookAndFeel(nullptr); }

    // The picture is a snapshot: connected edges or the enabled state must be set before this call
    // to show. At 100 by 20 the pixels run from (0, 0) to (99, 19), and (50, 10) lies in the
    // middle of the fill.
    juce::Image renderButton()
    {
        button.setLookAndFeel(&lookAndFeel);
        button.setSize(100, 20);
        return render(button, juce::Colours::transparentBlack);
    }

    QVRLookAndFeel lookAndFeel;
    juce::TextButton button;
};

juce::Image blank(int w, int h)
{
    // The last argument clears the image, so a pixel with alpha above 0 was touched by the drawing
    // under test.
    return juce::Image(juce::Image::ARGB, w, h, true);
}
} // namespace

TEST_F(LookAndFeelTest, setsTheSystemColours)
{
    EXPECT_EQ(lookAndFeel.findColour(juce::TextButton::buttonColourId), QVRColours::sTextButtonDefaultColor);
    EXPECT_EQ(lookAndFeel.findColour(juce::ComboBox::outlineColourId), QVRColours::sTextEditorBackgrounColor);
    EXPECT_EQ(lookAndFeel.findColour(juce::PopupMenu::backgroundColourId),
              QVRColours::sTextEditorBackgrounColor);
    EXPECT_EQ(lookAndFeel.findColour(juce::Label::textColourId), QVRColours::sTextLabelColorColor);
    EXPECT_EQ(lookAndFeel.findColour(juce::DocumentWindow::textColourId), QVRColours::sTextLabelColorColor);
    // Null is the starting state and selects the drawn lines instead of an icon in the corner
    // resizer.
    EXPECT_EQ(lookAndFeel.cornerResizerDrawable, nullptr);
}

TEST_F(LookAndFeelTest, buttonHasSmallCornersAndADarkOutline)
{
    const auto image = renderButton();
    // The fill is expected with its saturation scaled by 0.9, not as the raw colour registered for
    // buttonColourId.
    const auto base = QVRColours::sTextButtonDefaultColor.withMultipliedSaturation(0.9f);
    EXPECT_COLOUR_NEAR(image.getPixelAt(50, 10), base);
    EXPECT_COLOUR_NEAR(image.getPixelAt(50, 0), QVRColours::sTextEditorBackgrounColor);
    EXPECT_COLOUR_NEAR(image.getPixelAt(0, 10), QVRColours::sTextEditorBackgrounColor);
    // A 2 px corner leaves the corner pixel nearly empty (the library's 6 px would leave
    // (2, 1) empty too).
    EXPECT_LT(image.getPixelAt(0, 0).getAlpha(), 0x80);
    EXPECT_GT(image.getPixelAt(2, 1).getAlpha(), 0xc0);
}

TEST_F(LookAndFeelTest, connectedEdgesHaveSquareCorners)
{
    button.setConnectedEdges(juce::Button::ConnectedOnLeft);
    const auto image = renderButton();
    // A square corner covers its pixel almost fully, hence more than 0xc0 of 0xff. The right side
    // is not connected, so its rounded corners must stay below half.
    EXPECT_GT(image.getPixelAt(0, 0).getAlpha(), 0xc0);
    EXPECT_GT(image.getPixelAt(0, 19).getAlpha(), 0xc0);
    EXPECT_LT(image.getPixelAt(99, 0).getAlpha(), 0x80);
    EXPECT_LT(image.getPixelAt(99, 19).getAlpha(), 0x80);
}

TEST_F(LookAndFeelTest, disabledButtonIsHalfTransparent)
{
    button.setEnabled(false);
    const auto image = renderButton();
    // Half of 255 is 127.5, so the tolerance of 2 lets rounding go either way.
    EXPECT_NEAR(image.getPixelAt(50, 10).getAlpha(), 0x80, 2);
}

TEST_F(LookAndFeelTest, toggleButtonBoxAndText)
{
    QVRToggleButton toggle("Row");
    EXPECT_EQ(toggle.getName(), "Row");
    EXPECT_EQ(toggle.getButtonText(), "Row");
    toggle.setSize(120, 20);

    toggle.setToggleState(true, juce::dontSendNotification);
    auto image = render(toggle, juce::Colours::transparentBlack);
    // The box spans x 1 to 14 and y 3 to 16, which puts (8, 10) well inside it.
    EXPECT_EQ(image.getPixelAt(8, 10), QVRColours::sCheckboxBackgroundColor); // box (1, 3, 14, 14)

    toggle.setToggleState(false, juce::dontSendNotification);
    image = render(toggle, juce::Colours::transparentBlack);
    EXPECT_EQ(image.getPixelAt(8, 10).getAlpha(), 0);
    EXPECT_GT(image.getPixelAt(1, 10).getAlpha(), 0x80);
    // The outline pixel may be partly transparent, so its alpha is forced to 1 and only the colour
    // is compared.
    EXPECT_COLOUR_NEAR(image.getPixelAt(1, 10).withAlpha(1.0f), QVRColours::sCheckboxOutlineColor);

    // Counts well-covered pixels right of the box. The low limit of 10 shows that text was drawn
    // without tying the test to the glyph shapes of one font.
    int textPixels = 0;
    for (int x = 28; x < 120; ++x)
        for (int y = 0; y < 20; ++y)
            textPixels += image.getPixelAt(x, y).getAlpha() > 0x80 ? 1 : 0;
    EXPECT_GT(textPixels, 10);
    for (int y = 0; y < 20; ++y)
        EXPECT_EQ(image.getPixelAt(20, y).getAlpha(), 0); // between box and text
}

TEST_F(LookAndFeelTest, toggleFontChangeRepaintsOnlyWhenDifferent)
{
    QVRToggleButton toggle;
    toggle.setSize(120, 20);
    // JUCE ignores repaint calls on an invisible component, so without this the spy would have
    // nothing to count. It is attached after the size and visibility are set, which keeps their
    // repaints out of the count.
    toggle.setVisible(true);
    EXPECT_EQ(toggle.getFont(), juce::Font(15.0f, juce::Font::plain));
    auto repaints = RepaintSpy::attach(toggle);
    toggle.setFont(juce::Font(15.0f, juce::Font::plain));
    EXPECT_EQ(*repaints, 0);
    toggle.setFont(juce::Font(16.0f, juce::Font::plain));
    EXPECT_EQ(*repaints, 1);
}

TEST_F(LookAndFeelTest, cornerResizerDrawsTheIconOrEightLines)
{
    auto image = blank(20, 20);
    {
        // The scope ends the Graphics object before the pixels are read, so that all drawing has
        // reached the image.
        juce::Graphics g(image);
        lookAndFeel.drawCornerResizer(g, 20, 20, false, false);
    }
    int grey = 0;
    for (int x = 0; x < 20; ++x)
        for (int y = 0; y < 20; ++y)
            grey += image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    EXPECT_GT(grey, 20);
    EXPECT_EQ(image.getPixelAt(1, 1).getAlpha(), 0); // the lines stay in the lower right

    const char svg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
<rect width="10" height="10" fill="#ff0000"/></svg>)";
    // The size leaves out the terminating zero of the array.
    auto icon = juce::Drawable::createFromImageData(svg, sizeof(svg) - 1);
    ASSERT_NE(icon, nullptr);
    // Only a raw pointer is handed over; icon stays the owner and dies at the end of this test,
    // before the fixture. The pointer is therefore set back to null below.
    lookAndFeel.cornerResizerDrawable = icon.get();
    image = blank(20, 20);
    {
        juce::Graphics g(image);
        lookAndFeel.drawCornerResizer(g, 20, 20, false, false);
    }
    // The icon is 10 by 10, so red at both (1, 1) and (18, 18) shows that it was scaled up to the
    // 20 by 20 area.
    EXPECT_EQ(image.getPixelAt(1, 1), juce::Colours::red);
    EXPECT_EQ(image.getPixelAt(18, 18), juce::Colours::red);
    lookAndFeel.cornerResizerDrawable = nullptr;
}

TEST_F(LookAndFeelTest, titleBarIsDarkAndEmptyWhenItHasNoWidth)
{
    juce::DocumentWindow window("A very long window title that cannot fit", juce::Colours::black, 0, false);
    auto image = blank(200, 24);
    {
        juce::Graphics g(image);
        // The width passed is 0 although the image is 200 wide, so nothing may be drawn and (5, 5)
        // keeps its alpha of 0.
        lookAndFeel.drawDocumentWindowTitleBar(window, g, 0, 24, 0, 0, nullptr, true);
    }
    EXPECT_EQ(image.getPixelAt(5, 5).getAlpha(), 0);

    {
        juce::Graphics g(image);
        // The title space starts at x 10 and is 100 wide, so it ends at 110. The scan for stray
        // text starts at 112, leaving two pixels of slack.
        lookAndFeel.drawDocumentWindowTitleBar(window, g, 200, 24, 10, 100, nullptr, true);
    }
    EXPECT_EQ(image.getPixelAt(5, 5), QVRColours::sHeaderBarColor);
    // The text stays inside the title space.
    for (int x = 112; x < 200; ++x)
        for (int y = 0; y < 24; ++y)
            ASSERT_EQ(image.getPixelAt(x, y), QVRColours::sHeaderBarColor) << x << "," << y;
    // Without this search the scan above would also pass if no title were drawn at all. Both loops
    // stop at the first pixel that differs from the bar.
    bool drewText = false;
    for (int x = 10; x < 110 && !drewText; ++x)
        for (int y = 0; y < 24 && !drewText; ++y)
            drewText = image.getPixelAt(x, y) != QVRColours::sHeaderBarColor;
    EXPECT_TRUE(drewText);
}

TEST_F(LookAndFeelTest, tableHeaderHasOutlinesUnderAndBetweenColumns)
{
    juce::TableHeaderComponent header;
    header.setLookAndFeel(&lookAndFeel);
    header.addColumn("Name", 1, 50);
    header.addColumn("Kind", 2, 70);
    header.setSize(200, 20);
    header.setColour(juce::TableHeaderComponent::outlineColourId, juce::Colours::red);
    header.setColour(juce::TableHeaderComponent::backgroundColourId, juce::Colours::blue);
    auto image = blank(200, 20);
    {
        juce::Graphics g(image);
        lookAndFeel.drawTableHeaderBackground(g, header);
    }
    EXPECT_EQ(image.getPixelAt(100, 19), juce::Colours::red);
    // The columns end at x 50 and 50 + 70 = 120, and the line takes the last pixel of each: 49 and
    // 119. The bottom line is row 19, and past the last column only the background is seen.
    EXPECT_EQ(image.getPixelAt(49, 5), juce::Colours::red);
    EXPECT_EQ(image.getPixelAt(119, 5), juce::Colours::red);
    EXPECT_EQ(image.getPixelAt(10, 5), juce::Colours::blue);
    EXPECT_EQ(image.getPixelAt(150, 5), juce::Colours::blue);
    header.setLookAndFeel(nullptr);
}
